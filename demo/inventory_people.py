"""The people and reports side of the demo inventory, used by make_inventory.py.

People names the users while the assets are made: every PC gets a main user
of its own (so user names are unique, as in a directory), and the other
logons of a PC go to colleagues who already own a machine, to roaming
helpdesk staff, or to a few people without a machine; the first users are
the accounts of the demo directory (demo/ad_directory.json).

fill() then adds, after the assets exist: the directory users the scanner
read (tblADusers, with OUs to filter, pictures, country texts to correct),
antivirus products, the speed-test tool with its registry values (some
missing or NULL), service-account logons on servers, and serial numbers
shared by more than one machine.

It draws from a random generator of its own, so the asset data of
make_inventory.py stays the same; the output depends only on the seed and
the number of assets.
"""

import random
from datetime import datetime, timedelta

EPOCH = datetime(2024, 6, 1, 8, 0, 0)
DOMAIN = "CORP"
DN_SUFFIX = "DC=corp,DC=example,DC=com"
UPN_SUFFIX = "corp.example.com"

# The demo directory's accounts own the first machines.
DIRECTORY_USERS = [("jdoe", "John", "Doe"), ("asmith", "Anna", "Smith"), ("sobrien", "Se\u00e1n", "O'Brien")]
SERVICE_ACCOUNT = ("svc-backup", "Backup", "Service")
SERVICE_OU = "OU=Service Accounts," + DN_SUFFIX
DISABLED_OU = "OU=Disabled Users," + DN_SUFFIX
TITLES = ["Accountant", "Sales Representative", "HR Specialist", "System Administrator", "Warehouse Operator",
          "Production Planner", "Legal Counsel", "Helpdesk Technician", "Team Lead", "Controller"]
SITE_FACTS = {
    "Milano": ("Via Roma 12", "20121", "MI", "+39 02"),
    "Torino": ("Corso Francia 40", "10138", "TO", "+39 011"),
    "Bologna": ("Via Emilia 5", "40125", "BO", "+39 051"),
    "Roma": ("Via del Corso 101", "00186", "RM", "+39 06"),
}
# What the directory holds as country texts; the demo customisation file
# (demo/custom.json) corrects them per host.
COUNTRIES = [("IT", "Italia", "380"), ("IT", "Italia", "380"), ("IT", "Italia", "380"), ("it", "italia", "380"),
             ("FR", "France", "250"), ("CH", "Svizzera", "756")]
ANTIVIRUS = ["Windows Defender", "Sophos Endpoint Agent", "Sophos Home"]
SPEEDTEST_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvorex\\SpeedTest"
SPEEDTEST_SERVERS = ["Milano - Fastweb", "Torino - TIM", "Bologna - Lepida", "Roma - Aruba"]


def stamp(rnd, days_back_max, days_back_min=0):
    t = EPOCH - timedelta(days=rnd.uniform(days_back_min, days_back_max))
    return t.strftime("%Y-%m-%d %H:%M:%S")


class People:
    def __init__(self, seed):
        self.rnd = random.Random(seed * 7919 + 17)
        self.users = {}  # name -> (first, last, site)
        self.bases = {}  # base name -> times used
        self.owners = []  # main users in asset order
        self.helpdesk = []

    def _new(self, first, last, site):
        base = (first[0] + last.replace(" ", "").replace("'", "")).lower()
        n = self.bases.get(base, 0) + 1
        self.bases[base] = n
        name = base if n == 1 else "%s%d" % (base, n)
        self.users[name] = (first, last, site)
        return name

    def main_user(self, asset_id, first, last, site):
        """The user a new machine is assigned to."""
        if len(self.owners) < len(DIRECTORY_USERS):
            name, first, last = DIRECTORY_USERS[len(self.owners)]
            self.users[name] = (first, last, site)
            self.bases[name] = 1
        else:
            name = self._new(first, last, site)
        self.owners.append(name)
        return name

    def colleague(self, asset_id, drawn):
        """Someone else who logs on to a machine (drawn: a person the asset
        generator drew for it, used when nobody fits)."""
        r = self.rnd
        roll = r.random()
        if roll < 0.12:
            if not self.helpdesk or (len(self.helpdesk) < 1 + len(self.owners) // 150 and r.random() < 0.3):
                first, last, _ = drawn
                self.helpdesk.append(self._new(first, last, "Milano"))
            return r.choice(self.helpdesk)
        if roll < 0.95 and len(self.owners) > 1:
            # A colleague sitting nearby: the owner of one of the last machines.
            return self.owners[max(0, len(self.owners) - 1 - r.randrange(1, 30))]
        first, last, _ = drawn
        return self._new(first, last, r.choice(list(SITE_FACTS)))


def fill(db, people, add, next_id):
    """Adds the people and report rows once every asset is in db. add(table,
    **cols) queues a row; next_id(table) gives the next primary key."""
    r = people.rnd
    assets = db.execute("SELECT AssetID, Assettype, AssetName FROM tblAssets ORDER BY AssetID").fetchall()
    users(people, add)
    service_logons(assets, add, next_id, r)
    antivirus(assets, add, next_id, r)
    speed_tests(db, assets, add, next_id, r)
    shared_serials(db, assets, r)


def users(people, add):
    r = people.rnd
    names = list(people.users)
    # A few accounts the scanner read that never logged on to a machine.
    for k in range(max(3, len(names) // 50)):
        names.append(people._new("New", "Hire%d" % (k + 1), r.choice(list(SITE_FACTS))))
    names.append(SERVICE_ACCOUNT[0])
    people.users[SERVICE_ACCOUNT[0]] = (SERVICE_ACCOUNT[1], SERVICE_ACCOUNT[2], "Milano")
    helpdesk = set(people.helpdesk)
    for uid, name in enumerate(names, 1):
        first, last, site = people.users[name]
        street, zip_code, state, prefix = SITE_FACTS[site]
        c, country, code = r.choice(COUNTRIES)
        service = name == SERVICE_ACCOUNT[0]
        disabled = not service and uid > len(DIRECTORY_USERS) and r.random() < 0.03
        if service:
            ou = SERVICE_OU
        elif disabled:
            ou = DISABLED_OU
        else:
            ou = "OU=Users,OU=%s,%s" % (site, DN_SUFFIX) if r.random() < 0.97 else None
        department = "IT" if name in helpdesk or service else r.choice(
            ["Finance", "Sales", "HR", "Logistics", "Production", "Legal", "IT"])
        created = stamp(r, 2500, 300)
        pwd_set = stamp(r, 120)
        never_expires = service or r.random() < 0.05
        contractor = not service and r.random() < 0.08
        picture = None
        if not service and r.random() < 0.1:
            # A small JPEG-like thumbnail: binary bytes, NULs included.
            picture = bytes([0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10]) + b"JFIF\x00" + bytes(
                r.randrange(256) for _ in range(r.randrange(40, 160))) + bytes([0xFF, 0xD9])
        add("tblADusers", ADuserID=uid, Username=name, Userdomain=DOMAIN, Firstname=first, Lastname=last,
            Name="%s %s" % (first, last), Displayname="%s %s" % (first, last),
            Description="Backup jobs" if service else (r.choice(TITLES) if r.random() < 0.3 else None),
            Office=None if service else site, Telephone=None if service else "%s %07d" % (prefix, r.randrange(10 ** 7)),
            Fax=None, Mobile=None if service or r.random() < 0.5 else "+39 3%02d %07d" % (r.randrange(100), r.randrange(10 ** 7)),
            Street=None if service else street, City=None if service else site, C=c, Zip=zip_code, Country=country,
            Countrycode=code, UPN="%s@%s" % (name, UPN_SUFFIX), Title=None if service else r.choice(TITLES),
            Department=department, Company="Example Corp", email=None if service else "%s@%s" % (name, UPN_SUFFIX),
            OU=ou, Lastchanged=stamp(r, 30), PictureByte=picture, ADObjectID=100000 + uid,
            ManagerADObjectId=None if uid < 5 else 100000 + r.randrange(1, 5), HomePhone=None, Pager=None,
            IpPhone=None if r.random() < 0.6 else str(4000 + uid), State=state, HomePage=None,
            HomeDirectory=None if service else "\\\\FS01\\home$\\" + name, ProfilePath=None,
            LogonScript=None if service else "logon.bat", whenCreated=created, whenChanged=stamp(r, 30),
            EmployeeID=None if service else "E%05d" % uid, EmployeeNumber=None,
            EmployeeType="Contractor" if contractor else ("Service" if service else "Employee"), Info=None,
            Division=None, ExpirationDate=stamp(r, -30, -400) if contractor else None,
            LockoutDate=stamp(r, 5) if r.random() < 0.02 else None, PasswordNeverExpires=1 if never_expires else 0,
            PasswordLastSet=pwd_set, UserCannotChangePassword=1 if service else 0, PasswordRequired=1,
            PasswordExpirationDate=None if never_expires else stamp(r, -1, -90),
            PasswordChangeableDate=stamp(r, 119), Initials=(first[0] + last[0]).upper(), MiddleName=None,
            PostOfficeBox=None, LastLogon=None if disabled else stamp(r, 20))


def service_logons(assets, add, next_id, r):
    for asset_id, assettype, name in assets:
        if name and name.startswith("SRV-"):
            for _ in range(r.randrange(2, 9)):
                add("tblCPlogoninfo", CPlogoninfoID=next_id("logon"), AssetID=asset_id, Username=SERVICE_ACCOUNT[0],
                    Domain=DOMAIN, logontime=stamp(r, 30))


def antivirus(assets, add, next_id, r):
    for asset_id, assettype, _ in assets:
        if assettype == -1:
            products = ["Windows Defender"] + (["Sophos Endpoint Agent"] if r.random() < 0.6 else [])
        elif assettype == 13:
            products = ["Sophos Home"] if r.random() < 0.5 else []
        else:
            products = []
        for product in products:
            # With a third-party product installed Defender steps back.
            active = r.random() < (0.2 if product == "Windows Defender" and len(products) > 1 else 0.9)
            add("tblAntivirus", AntivirusID=next_id("av"), AssetID=asset_id, DisplayName=product,
                onAccessScanningEnabled=1 if active else 0, productUpToDate=1 if r.random() < 0.85 else 0,
                Lastchanged=stamp(r, 30))


def speed_tests(db, assets, add, next_id, r):
    soft_id = db.execute("SELECT COALESCE(MAX(SoftID), 0) + 1 FROM tblSoftwareUni").fetchone()[0]
    add("tblSoftwareUni", SoftID=soft_id, softwareName="Speedtest by Ookla", SoftwarePublisher="Ookla")
    registry_id = db.execute("SELECT COALESCE(MAX(RegistryID), 0) FROM tblRegistry").fetchone()[0]
    software_id = db.execute("SELECT COALESCE(MAX(SoftwareID), 0) FROM tblSoftware").fetchone()[0]
    for asset_id, assettype, _ in assets:
        if assettype != -1 or r.random() >= 0.08:
            continue
        software_id += 1
        add("tblSoftware", SoftwareID=software_id, AssetID=asset_id, softID=soft_id, softwareVersion="1.15.%d" % r.randrange(10),
            Installdate=stamp(r, 400, 30), Lastchanged=stamp(r, 30), MSI=1)
        if r.random() < 0.15:
            continue  # installed, but the scan found no result yet
        down = r.uniform(20, 950)
        values = [("Download", "%.2f" % down), ("Upload", "%.2f" % (down * r.uniform(0.1, 0.6))),
                  ("Ping", str(r.randrange(2, 60))), ("Server", r.choice(SPEEDTEST_SERVERS)),
                  ("Timestamp", stamp(r, 10))]
        if r.random() < 0.1:
            values[1] = ("Upload", None)  # a test that did not finish
        for name, value in values:
            registry_id += 1
            add("tblRegistry", RegistryID=registry_id, AssetID=asset_id, Regkey=SPEEDTEST_KEY, Valuename=name,
                Value=value, Lastchanged=stamp(r, 10))


def shared_serials(db, assets, r):
    """Machines that report the serial number of another one (a replaced
    board, a cloned BIOS) and whitebox PCs without a serial of their own."""
    serials = dict(db.execute("SELECT AssetID, Serialnumber FROM tblAssetCustom "
                              "WHERE Serialnumber IS NOT NULL AND Serialnumber <> ''").fetchall())
    ids = sorted(serials)
    updates = []
    for k, asset_id in enumerate(ids):
        if k > 0 and r.random() < 0.01:
            updates.append((serials[ids[r.randrange(0, k)]], asset_id))
    for asset_id in r.sample(ids, min(3, len(ids))):
        updates.append(("To be filled by O.E.M.", asset_id))
    db.executemany("UPDATE tblAssetCustom SET Serialnumber = ? WHERE AssetID = ?", updates)
