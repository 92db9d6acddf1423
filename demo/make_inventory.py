#!/usr/bin/env python3
"""Builds the embedded demo inventory: a SQLite database with the inventory
product's tables (demo/schema.sql), filled with a network of N assets shaped
like a real one: Windows PCs and servers, Linux and Mac machines, printers,
machines only SCCM knows, gaps where scans left NULLs, registry values (build
numbers, the last logged-on user, TeamViewer), Linux disk sizes such as
"100Gi", patch dates in both text forms, users and their logons.

The output depends only on --assets and --seed.

  make_inventory.py OUT.db [--assets N] [--seed S]
"""

import argparse
import os
import random
import sqlite3
import sys
from datetime import datetime, timedelta

import inventory_people

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema.sql")

EPOCH = datetime(2024, 6, 1, 8, 0, 0)
DOMAIN = "CORP"
DNS_SUFFIX = "corp.example.com"

ASSET_TYPES = [(-1, "Windows"), (11, "Linux"), (13, "Apple Mac"), (16, "Printer"), (2, "Switch")]
WINDOWS_OS = [
    ("10.0.19045", "Win 10", "win10.png", 80, "Microsoft Windows 10 Pro", "19045", "22H2"),
    ("10.0.22631", "Win 11", "win11.png", 90, "Microsoft Windows 11 Enterprise", "22631", "23H2"),
    ("10.0.17763S", "Win 2019", "win2019.png", 70, "Microsoft Windows Server 2019 Standard", "17763", "1809"),
    ("10.0.20348S", "Win 2022", "win2022.png", 75, "Microsoft Windows Server 2022 Standard", "20348", "21H2"),
]
OTHER_OS = [("LINUX", "Linux", "linux.png", 10), ("MAC", "macOS", "mac.png", 20)]
CHASSIS = [(3, "Desktop"), (9, "Laptop"), (10, "Notebook"), (17, "Main System Chassis"), (23, "Rack Mount Chassis")]
VENDORS = [("Dell Inc.", ["OptiPlex 7090", "Latitude 5440", "PowerEdge R650"]),
           ("HP", ["EliteBook 840 G8", "ProDesk 600 G6", "ProLiant DL380 Gen10"]),
           ("LENOVO", ["ThinkPad T14 Gen 3", "ThinkCentre M70q"])]
CPUS = ["Intel(R) Core(TM) i5-10500 CPU @ 3.10GHz", "Intel(R) Core(TM) i7-1185G7 @ 3.00GHz",
        "AMD Ryzen 7 PRO 5850U with Radeon Graphics", "Intel(R) Xeon(R) Silver 4314 CPU @ 2.40GHz"]
SOFTWARE = [("Google Chrome", "Google LLC"), ("Mozilla Firefox (x64 en-US)", "Mozilla"),
            ("Microsoft Edge", "Microsoft Corporation"), ("7-Zip 23.01 (x64)", "Igor Pavlov"),
            ("Adobe Acrobat Reader DC", "Adobe Inc."), ("Microsoft 365 Apps for enterprise", "Microsoft Corporation"),
            ("Notepad++ (64-bit x64)", "Notepad++ Team"), ("VLC media player", "VideoLAN"),
            ("TeamViewer", "TeamViewer"), ("Zoom", "Zoom Video Communications, Inc."),
            ("Microsoft Teams", "Microsoft Corporation"), ("Git", "The Git Development Community"),
            ("Python 3.11.4 (64-bit)", "Python Software Foundation"), ("Java 8 Update 381", "Oracle Corporation"),
            ("Sophos Endpoint Agent", "Sophos Limited"), ("Lansweeper LsAgent", "Lansweeper"),
            ("PuTTY release 0.79 (64-bit)", "Simon Tatham"), ("WinSCP 6.1.1", "Martin Prikryl"),
            ("Microsoft Visual C++ 2015-2022 Redistributable (x64)", "Microsoft Corporation"),
            ("Cisco AnyConnect Secure Mobility Client", "Cisco Systems, Inc.")]
SERVICES = [("Windows Update", "wuauserv", "C:\\Windows\\system32\\svchost.exe -k netsvcs -p", "LocalSystem"),
            ("Print Spooler", "Spooler", "C:\\Windows\\System32\\spoolsv.exe", "LocalSystem"),
            ("Windows Defender Firewall", "mpssvc", "C:\\Windows\\system32\\svchost.exe -k LocalServiceNoNetworkFirewall -p", "NT Authority\\LocalService"),
            ("Remote Desktop Services", "TermService", "C:\\Windows\\System32\\svchost.exe -k NetworkService", "NT Authority\\NetworkService"),
            ("Windows Event Log", "EventLog", "C:\\Windows\\System32\\svchost.exe -k LocalServiceNetworkRestricted -p", "NT AUTHORITY\\LocalService"),
            ("DHCP Client", "Dhcp", "C:\\Windows\\system32\\svchost.exe -k LocalServiceNetworkRestricted -p", "NT Authority\\LocalService"),
            ("DNS Client", "Dnscache", "C:\\Windows\\system32\\svchost.exe -k NetworkService -p", "NT AUTHORITY\\NetworkService"),
            ("TeamViewer", "TeamViewer", "\"C:\\Program Files\\TeamViewer\\TeamViewer_Service.exe\"", "LocalSystem"),
            ("Windows Time", "W32Time", "C:\\Windows\\system32\\svchost.exe -k LocalService", "NT AUTHORITY\\LocalService"),
            ("Server", "LanmanServer", "C:\\Windows\\system32\\svchost.exe -k netsvcs -p", "LocalSystem"),
            ("Workstation", "LanmanWorkstation", "C:\\Windows\\System32\\svchost.exe -k NetworkService -p", "NT AUTHORITY\\NetworkService"),
            ("Background Intelligent Transfer Service", "BITS", "C:\\Windows\\System32\\svchost.exe -k netsvcs -p", "LocalSystem"),
            ("Windows Search", "WSearch", "C:\\Windows\\system32\\SearchIndexer.exe /Embedding", "LocalSystem"),
            ("Sophos Endpoint Defense Service", "Sophos Endpoint Defense Service", "\"C:\\Program Files\\Sophos\\Endpoint Defense\\SEDService.exe\"", "LocalSystem"),
            ("WinRM", "WinRM", "C:\\Windows\\System32\\svchost.exe -k NetworkService -p", "NT AUTHORITY\\NetworkService")]
SERVICE_STATES = [(1, "Running"), (2, "Stopped"), (3, "Paused")]
HOTFIXES = ["KB5034441", "KB5034763", "KB5035845", "KB5036892", "KB5037768", "KB5039211", "KB5040427",
            "KB5041580", "KB5043064", "KB5044273", "KB890830", "KB5031988", "KB5032189", "KB5033372"]
FIRST = ["Anna", "Luca", "Marco", "Giulia", "Paolo", "Sara", "Elena", "Davide", "Chiara", "Matteo",
         "Francesca", "Andrea", "Laura", "Stefano", "Silvia", "Roberto"]
LAST = ["Rossi", "Bianchi", "Romano", "Colombo", "Ricci", "Marino", "Greco", "Bruno", "Gallo", "Conti",
        "De Luca", "Costa", "Giordano", "Mancini", "Rizzo", "Lombardi"]
DEPARTMENTS = ["IT", "Finance", "Sales", "HR", "Logistics", "Production", "Legal"]
SITES = ["Milano", "Torino", "Bologna", "Roma"]
LINUX_DISTROS = [("Ubuntu 22.04.4 LTS", "5.15.0-105-generic", "#115-Ubuntu SMP Mon Apr 15 09:52:04 UTC 2024"),
                 ("Debian GNU/Linux 12 (bookworm)", "6.1.0-21-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.90-1"),
                 ("Rocky Linux 9.3 (Blue Onyx)", "5.14.0-362.24.1.el9_3.x86_64", "#1 SMP PREEMPT_DYNAMIC Thu Apr 4 22:31:43 UTC 2024")]
LINUX_SIZES = ["100Gi", "512Mi", "1Ti", "250Gi", "20Gi", "1.5Gi", "931Gi", "64Gi", "2Ti", "512Ki"]


class Ids:
    """Sequential primary keys per table, so output is stable."""

    def __init__(self):
        self.next = {}

    def __call__(self, table):
        n = self.next.get(table, 0) + 1
        self.next[table] = n
        return n


def when(rnd, days_back_max, days_back_min=0, fraction=True):
    t = EPOCH - timedelta(days=rnd.uniform(days_back_min, days_back_max))
    t = t.replace(microsecond=(rnd.randrange(1000) * 1000) if fraction else 0)
    return t.strftime("%Y-%m-%d %H:%M:%S.%f")[:-3] if fraction else t.strftime("%Y-%m-%d %H:%M:%S")


def maybe(rnd, p_null, value):
    return None if rnd.random() < p_null else value


def person(rnd):
    first, last = rnd.choice(FIRST), rnd.choice(LAST)
    user = (first[0] + last.replace(" ", "")).lower()
    return first, last, user


class Builder:
    def __init__(self, db, n, seed):
        self.db = db
        self.n = n
        self.rnd = random.Random(seed)
        self.seed = seed
        self.id = Ids()
        self.rows = {}
        self.people = inventory_people.People(seed)

    def add(self, table, **cols):
        self.rows.setdefault(table, []).append(cols)

    def flush(self):
        for table, rows in self.rows.items():
            names = list(rows[0].keys())
            sql = "INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(names), ", ".join("?" * len(names)))
            self.db.executemany(sql, [tuple(r[c] for c in names) for r in rows])
        self.rows = {}

    # ---- reference tables ----
    def reference(self):
        for code, name in ASSET_TYPES:
            self.add("tsysAssetTypes", AssetType=code, AssetTypename=name)
        for code, name, image, order, *_ in WINDOWS_OS:
            self.add("tsysOS", OScode=code, OSname=name, Image=image, Sortorder=order)
        for code, name, image, order in OTHER_OS:
            self.add("tsysOS", OScode=code, OSname=name, Image=image, Sortorder=order)
        for code, name in CHASSIS:
            self.add("tsysChassisTypes", ChassisTypes=code, ChassisName=name)
        for i, (name, pub) in enumerate(SOFTWARE, 1):
            self.add("tblSoftwareUni", SoftID=i, softwareName=name, SoftwarePublisher=pub)
        for i, (caption, name, path, start) in enumerate(SERVICES, 1):
            self.add("tblServicesUni", ServiceuniqueID=i, Caption=caption, Name=name, Pathname=path, Startname=start)
        for sid, state in SERVICE_STATES:
            self.add("tblServicesState", StateID=sid, State=state)
        for i, kb in enumerate(HOTFIXES, 1):
            self.add("tblQuickFixEngineeringUni", QFEID=i, HotFixID=kb,
                     Description="Security Update" if i % 3 else "Update")
        self.add("tblSccmServer", SccmServerID=1, ServerName="SCCM01." + DNS_SUFFIX, LastScanDate=when(self.rnd, 1))
        self.add("tblSccmServer", SccmServerID=2, ServerName="SCCM02." + DNS_SUFFIX, LastScanDate=None)

    # ---- assets ----
    def assets(self):
        r = self.rnd
        for asset_id in range(1, self.n + 1):
            roll = r.random()
            kind = "windows" if roll < 0.70 else "linux" if roll < 0.85 else "mac" if roll < 0.95 else "printer"
            self.asset(asset_id, kind)
            if asset_id % 2000 == 0:
                self.flush()
        # Machines that only SCCM knows: about one for every twenty assets.
        for k in range(max(2, self.n // 20)):
            self.sccm_asset(None, "SCCM-%04d" % (k + 1), windows=True)

    def asset(self, asset_id, kind):
        r = self.rnd
        vendor, models = r.choice(VENDORS)
        model = r.choice(models)
        first, last, user = person(r)
        site = r.choice(SITES)
        server = kind == "windows" and r.random() < 0.15
        prefix = {"windows": "SRV" if server else "PC", "linux": "LNX", "mac": "MAC", "printer": "PRN"}[kind]
        if kind != "printer":
            user = self.people.main_user(asset_id, first, last, site)
        name = "%s-%s-%04d" % (prefix, site[:3].upper(), asset_id)
        if r.random() < 0.01:
            name = None  # scanned by IP only
        ip = "10.%d.%d.%d" % (SITES.index(site) + 10, (asset_id // 250) % 250, asset_id % 250 + 1)
        ip_numeric = sum(int(p) << (8 * (3 - i)) for i, p in enumerate(ip.split(".")))
        mac = ":".join("%02X" % r.randrange(256) for _ in range(6))
        serial = "".join(r.choice("ABCDEFGHJKLMNPQRSTUVWXYZ0123456789") for _ in range(10))
        memory = r.choice([8192, 16384, 32768, 65536])
        cpus = r.choice([1, 1, 1, 2])
        if kind == "windows":
            oscode, _, _, _, caption, build, release = WINDOWS_OS[r.randrange(2, 4) if server else r.randrange(0, 2)]
            assettype = -1
        elif kind == "linux":
            oscode, caption, build, release = "LINUX", None, None, None
            assettype = 11
        elif kind == "mac":
            oscode, caption, build, release = "MAC", None, None, None
            assettype = 13
        else:
            oscode, caption, build, release = None, None, None, None
            assettype = 16
        fqdn = (name.lower() + "." + DNS_SUFFIX) if name and kind != "printer" else None
        firstseen = when(r, 900, 200)
        lastseen = maybe(r, 0.03, when(r, 30))
        self.add("tblAssets", AssetID=asset_id, AssetUnique=name or ip, Domain=DOMAIN if kind == "windows" else None,
                 Username=user if kind != "printer" else None, Userdomain=DOMAIN if kind == "windows" else None,
                 FQDN=fqdn, IPAddress=maybe(r, 0.02, ip), IPNumeric=ip_numeric, SiteID=SITES.index(site) + 1,
                 Scanserver="LSSRV01", OScode=oscode, SP=0 if kind == "windows" else None,
                 Description=maybe(r, 0.6, "%s workstation of %s %s" % (site, first, last)), Assettype=assettype,
                 AssetName=name, Mac=mac, Firstseen=firstseen, Lastseen=lastseen, Lasttried=when(r, 2),
                 Lasttriggered=maybe(r, 0.5, when(r, 10)), LastScheduled=when(r, 2), LastActiveScan=lastseen,
                 LastIPScan=maybe(r, 0.3, when(r, 7)), LastLsPush=None, LastSaved=lastseen,
                 Uptime=r.randrange(3600, 3600 * 24 * 60), Memory=memory if kind != "printer" else None,
                 NrProcessors=maybe(r, 0.05, cpus) if kind != "printer" else None,
                 Processor=maybe(r, 0.04, r.choice(CPUS)) if kind != "printer" else None,
                 ServiceVersion="11.2.0.10", LsPushVersion=None, lastWorkgroupScan=None, LocationID=None,
                 ManualMAC=0, LastChanged=when(r, 5), LastLsFallBack=None, BuildNumber=build, Version=release,
                 LsAgentVersion=r.choice([None, "11.2.0.2", "10.5.1.1"]), LastLsAgent=maybe(r, 0.6, when(r, 3)),
                 HostTypeId=None, LastPerformanceScan=None, ScannedBy=r.choice([1, 2]),
                 LastSccmScan=None)
        self.custom(asset_id, vendor, model, serial, kind)
        self.logons(asset_id, user, kind)
        if kind == "windows":
            self.windows(asset_id, name, vendor, model, serial, memory, cpus, caption, build, release, server, user,
                         first, last)
        elif kind == "linux":
            self.linux(asset_id, name, vendor, model, serial)
        elif kind == "mac":
            self.mac(asset_id, name, serial, user)

    def custom(self, asset_id, vendor, model, serial, kind):
        r = self.rnd
        # A blank serial here is what SCCM fills in, when it knows the machine.
        self.add("tblAssetCustom", CustID=self.id("cust"), AssetID=asset_id, State=1,
                 PurchaseDate=maybe(r, 0.5, when(r, 1500, 300, fraction=False)),
                 Warrantydate=maybe(r, 0.5, when(r, 300, -700, fraction=False)), LastPatched=None, LastFullbackup=None,
                 LastFullimage=None, OrderNumber=maybe(r, 0.7, "PO-%06d" % r.randrange(10 ** 6)), Comments=None,
                 Location=None, Building=None, Department=r.choice(DEPARTMENTS), Branchoffice=None,
                 BarCode=maybe(r, 0.8, "BC%08d" % asset_id), Manufacturer=vendor if kind != "mac" else "Apple Inc.",
                 Contact=None, Model=model if kind != "mac" else "MacBook Pro", HTTPTitle=None,
                 HttpServer="HP HTTP Server" if kind == "printer" else None, HttpsServer=None,
                 SnmpOID="1.3.6.1.4.1.11.2.3.9.1" if kind == "printer" else None, SMTPheader=None, FTPheader=None,
                 Lastchanged=when(r, 60), Serialnumber=r.choice([serial, serial, serial, "", None]),
                 Printedpages=r.randrange(1000, 200000) if kind == "printer" else None,
                 Printerstatus="Idle" if kind == "printer" else None,
                 **{"Custom%d" % i: (r.choice(DEPARTMENTS) if i == 1 else None) for i in range(1, 21)},
                 DNSName=None, SSHServer="OpenSSH_8.9p1" if kind == "linux" else None, SystemSKU=None,
                 PreventCleanup=0, DmidecodeError=0 if kind == "linux" else None, HardwareVersion=None,
                 SoftwareVersion=None, FirmwareVersion=None, DeviceVersion=None)

    def logons(self, asset_id, main_user, kind):
        r = self.rnd
        if kind == "printer":
            return
        users = [main_user] + [self.people.colleague(asset_id, person(r)) for _ in range(r.randrange(0, 3))]
        for _ in range(r.randrange(1, 12)):
            u = users[0] if r.random() < 0.6 else r.choice(users)
            self.add("tblCPlogoninfo", CPlogoninfoID=self.id("logon"), AssetID=asset_id, Username=u, Domain=DOMAIN,
                     logontime=when(r, 90))

    def windows(self, asset_id, name, vendor, model, serial, memory, cpus, caption, build, release, server, user,
                first, last):
        r = self.rnd
        if r.random() < 0.97:  # a few failed WMI scans leave no OS row
            self.add("tblOperatingsystem", OSID=self.id("os"), AssetID=asset_id, BuildType="Multiprocessor Free",
                     Caption=caption, Codeset="1252", Countrycode="39", Currenttimezone=60,
                     DataExecutionPrevention32BitApplications=1, DataExecutionPreventionAvailable=1,
                     DataExecutionPreventionDrivers=1, DataExecutionPreventionSupportpolicy=2, Debug=0,
                     EncryptionLevel=256, ForegroundApplicationBoost=2, InstallDate=when(r, 1200, 100),
                     LargeSystemCache=maybe(r, 0.3, 0), MaxProcessMemorySize=137438953344, NumberOfLicensedUsers=None,
                     Organization=maybe(r, 0.4, "Example Corp"), OSLanguage=1040, OSProductSuite=256, OSType=18,
                     OtherTypeDescription=None, PlusProductID=None, PlusVersionNumber=None,
                     ProductType=3 if server else 1, RegisteredUser=user,
                     SerialNumber=maybe(r, 0.1, "00330-%05d-%05d-AAOEM" % (r.randrange(10 ** 5), r.randrange(10 ** 5))),
                     ServicePackMajorVersion=0, ServicePackMinorVersion=0, SizeStoredInPagingFiles=memory * 1024 // 4,
                     Suitemask=272, SystemDevice="\\Device\\HarddiskVolume3", SystemDrive="C:",
                     TotalVirtualMemorysize=memory * 1024 * 5 // 4, TotalVisibleMemorySize=memory * 1024,
                     Version=maybe(r, 0.05, "10.0." + build), WindowsDirectory="C:\\Windows",
                     Lastchanged=when(r, 40))
        self.add("tblComputersystem", ComputersystemID=self.id("cs"), AssetID=asset_id, AdminPasswordStatus=3,
                 AutomaticResetBootOption=1, AutomaticResetCapability=1, BootOptionOnLimit=None,
                 BootoptionOnWatchDog=None, BootRomSupported=1, ChassisBootupState=3, CurrentTimeZone=60,
                 DaylightInEffect=1, Domainrole=3 if server else 1, EnableDaylightSavingsTime=1,
                 FrontPanelResetStatus=3, Infraredsupported=0, KeyboardPasswordStatus=3, NetworkServerModeEnabled=1,
                 NumberOfLogicalProcessors=maybe(r, 0.05, cpus * r.choice([4, 8, 16])),
                 NumberOfProcessors=maybe(r, 0.05, cpus), PartOfDomain=1, PauseAfterReset=-1,
                 PowerOnPasswordStatus=3, Powerstate=0, PowerSupplyState=3, ResetCapability=1, ResetCount=-1,
                 Resetlimit=-1, Roles="LM_Workstation,LM_Server,NT" + (",Server_NT" if server else ""),
                 SystemStartupDelay=None, SystemStartupSetting=None, SystemType="x64-based PC", ThermalState=3,
                 TotalPhysicalMemory=maybe(r, 0.05, memory * 1024 * 1024), Wakeuptype=6, Lastchanged=when(r, 40),
                 Model=model)
        chassis = 23 if server else r.choice([3, 9, 10])
        self.add("tblSystemEnclosure", Win32_SystemEnclosureid=self.id("enc"), AssetID=asset_id, ChassisTypes=chassis,
                 Manufacturer=vendor, SecurityStatus=3, SerialNumber=maybe(r, 0.1, serial),
                 SMBIOSAssetTag=r.choice([None, "", "No Asset Tag", "TAG%05d" % asset_id]), Version=None,
                 LastChanged=when(r, 100))
        self.add("tblADComputers", AdcomputerID=self.id("adc"), AssetID=asset_id, Comment=None, Company=None,
                 Description=maybe(r, 0.5, "%s %s" % (first, last)), Location=None,
                 OU="OU=%s,OU=Computers,DC=corp,DC=example,DC=com" % ("Servers" if server else "Workstations"),
                 Lastchanged=when(r, 30), ADObjectID=asset_id + 1000, ManagerADObjectId=None)
        for d, letter in enumerate(["C:", "D:", "E:"][: r.choice([1, 1, 2, 3])]):
            size = r.choice([256, 512, 1024]) * 1000 ** 3
            disk_id = self.id("disk")
            self.add("tblDiskdrives", DiskID=disk_id, AssetID=asset_id, Caption=letter, Compressed=0,
                     Description="Local Fixed Disk", DriveType=3, FileSystem="NTFS",
                     Freespace=maybe(r, 0.02, int(size * r.uniform(0.05, 0.9))), Size=size,
                     Volumename="OS" if d == 0 else "Data", Volumeserialnumber="%08X" % r.randrange(16 ** 8),
                     Lastchanged=when(r, 20))
            if r.random() < 0.7:
                self.add("tblEncryptableVolume", EncryptableVolumeID=self.id("ev"), AssetID=asset_id,
                         DriveLetter=letter, ProtectionStatus=r.choice([0, 1, 1, 2]), Lastchanged=when(r, 20))
        for k in range(r.choice([1, 1, 2, 3])):
            self.add("tblNetworkAdapter", Networkadapterid=self.id("nic"), AssetID=asset_id,
                     MACAddress=":".join("%02X" % r.randrange(256) for _ in range(6)),
                     Manufacturer=r.choice(["Intel Corporation", "Realtek", "Microsoft"]),
                     Name=r.choice(["Intel(R) Ethernet Connection (7) I219-LM", "Realtek PCIe GbE Family Controller",
                                    "Intel(R) Wi-Fi 6 AX201 160MHz", "WAN Miniport (IP)"]),
                     NetConnectionID=r.choice(["Ethernet", "Wi-Fi", None]), NetEnabled=maybe(r, 0.2, r.choice([0, 1])),
                     Speed=maybe(r, 0.3, r.choice([100000000, 1000000000, 866700000])), Lastchanged=when(r, 30))
        for s in r.sample(range(1, len(SERVICES) + 1), r.randrange(6, len(SERVICES))):
            state = r.choice([1, 1, 1, 2, 3])
            self.add("tblServices", ServiceID=self.id("svc"), AssetID=asset_id, ServiceuniqueID=s,
                     Started=1 if state == 1 else 0, StateID=state, Lastchanged=when(r, 60))
        for s in r.sample(range(1, len(SOFTWARE) + 1), r.randrange(4, 14)):
            self.add("tblSoftware", SoftwareID=self.id("sw"), AssetID=asset_id, softID=s,
                     softwareVersion="%d.%d.%d" % (r.randrange(1, 130), r.randrange(10), r.randrange(1000)),
                     Installdate=maybe(r, 0.2, when(r, 700, fraction=False)), Lastchanged=when(r, 90),
                     MSI=r.choice([0, 1, None]))
        for q in r.sample(range(1, len(HOTFIXES) + 1), r.randrange(3, 10)):
            t = EPOCH - timedelta(days=r.uniform(0, 400))
            form = r.random()
            # The scanner stores what WMI reported: mostly MM/DD/YYYY, sometimes
            # with a time, now and then one-digit parts or ISO dates it cannot read.
            if form < 0.6:
                installed = t.strftime("%m/%d/%Y")
            elif form < 0.85:
                installed = t.strftime("%m/%d/%Y ") + "%d:%02d:%02d" % (t.hour, t.minute, t.second)
            elif form < 0.93:
                installed = "%d/%d/%d" % (t.month, t.day, t.year)
            elif form < 0.97:
                installed = t.strftime("%Y-%m-%d")
            else:
                installed = None
            self.add("tblQuickFixEngineering", Win32_QuickFixEngineeringid=self.id("qfe"), AssetID=asset_id, QFEID=q,
                     InstalledOn=installed, Lastchanged=when(r, 90))
            if r.random() < 0.9:
                self.add("tblQuickFixEngineeringHist", QuickFixEngineeringHistID=self.id("qfeh"), AssetID=asset_id,
                         QFEID=q, Action=1, Lastchanged=when(r, 90))
        for k in range(r.choice([1, 2])):
            admin = "Administrator" if k == 0 else person(r)[2]
            self.add("tblUsersInGroup", UsersInGroupID=self.id("uig"), AssetID=asset_id,
                     Domainname=name if k == 0 and name else DOMAIN, Username=admin, Groupname="Administrators",
                     Admingroup=1, Lastchanged=when(r, 60))
        self.add("tblUsersInGroup", UsersInGroupID=self.id("uig"), AssetID=asset_id, Domainname=DOMAIN,
                 Username="Domain Users", Groupname="Users", Admingroup=0, Lastchanged=when(r, 60))
        self.registry(asset_id, build, release, first, last, user)
        if r.random() < 0.45:
            self.sccm_asset(asset_id, name, windows=True, caption=caption, serial=serial, vendor=vendor, model=model,
                            memory=memory, cpus=cpus)

    def registry(self, asset_id, build, release, first, last, user):
        r = self.rnd
        cv = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
        values = [(cv, "CurrentBuildNumber", build), (cv, "UBR", str(r.randrange(1000, 4500))),
                  (cv, "ProductName", "Windows 10 Pro")]
        # Newer builds carry ReleaseId with a lower-case d, which is not read.
        values.append((cv, "ReleaseID" if r.random() < 0.6 else "ReleaseId", release))
        values.append(("HKEY_LOCAL_MACHINE\\SOFTWARE\\Lansweeper\\LsAgent", "IDRS", maybe(r, 0.2, "%08d" % r.randrange(10 ** 8))))
        logon = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI"
        values.append((logon, "LastLoggedOnDisplayName", "%s %s" % (first, last)))
        values.append((logon, "LastLoggedOnSAMUser", "%s\\%s" % (DOMAIN, user)))
        if r.random() < 0.35:
            values.append(("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\TeamViewer", "ClientID",
                           str(r.randrange(100000000, 1999999999))))
        for key, vname, value in values:
            if r.random() < 0.03:
                continue  # a value the last scan did not reach
            self.add("tblRegistry", RegistryID=self.id("reg"), AssetID=asset_id, Regkey=key, Valuename=vname,
                     Value=value, Lastchanged=when(r, 30))

    def linux(self, asset_id, name, vendor, model, serial):
        r = self.rnd
        distro, release, version = r.choice(LINUX_DISTROS)
        self.add("tblLinuxSystem", LinuxSystemID=self.id("lx"), AssetID=asset_id, Manufacturer=vendor,
                 ProductName=model, Version=None, Serial=maybe(r, 0.2, serial),
                 UUID="%08x-%04x-%04x-%04x-%012x" % (r.randrange(16 ** 8), r.randrange(16 ** 4), r.randrange(16 ** 4),
                                                      r.randrange(16 ** 4), r.randrange(16 ** 12)),
                 WakeupTime="Power Switch", BootStatus="No errors detected",
                 NetworkNodeHostname=(name or "localhost").lower(), KernelName="Linux", KernelRelease=release,
                 KernelVersion=maybe(r, 0.1, version), MachineHardwareName="x86_64", ProcessorType="x86_64",
                 HardwarePlatform="x86_64", OperatingSystem="GNU/Linux", OSRelease=distro, LastChanged=when(r, 30),
                 SystemSku=None)
        for _ in range(r.choice([1, 2])):
            self.add("tblLinuxSystemEnclosure", LinuxSystemEnclosureID=self.id("lxenc"), AssetID=asset_id,
                     ChassisTypes=r.choice([17, 23, 3]), Manufacturer=vendor, SecurityStatus=3,
                     SerialNumber=maybe(r, 0.1, serial), AssetTag=r.choice([None, "Not Specified"]),
                     Lastchanged=when(r, 60))
        for k, mount in enumerate(["/", "/boot", "/var", "/home"][: r.randrange(1, 5)]):
            size = r.choice(LINUX_SIZES)
            self.add("tblLinuxHardDisks", HardDiskID=self.id("lxdisk"), AssetID=asset_id,
                     Filesystem="/dev/sda%d" % (k + 1), Size=maybe(r, 0.05, size), Used=r.choice(LINUX_SIZES),
                     Available=maybe(r, 0.05, r.choice(LINUX_SIZES)), Usepercentage="%d%%" % r.randrange(1, 99),
                     MountedOn=mount, Lastchanged=when(r, 20))
        for k in range(r.choice([1, 2])):
            self.add("tblLinuxNetworkDetection", NetworkDetectionID=self.id("lxnic"), AssetID=asset_id,
                     MACAddress=":".join("%02x" % r.randrange(256) for _ in range(6)), InterfaceName="eth%d" % k,
                     Vendor=maybe(r, 0.1, r.choice(["Intel Corporation", "Red Hat, Inc."])),
                     Product=maybe(r, 0.1, r.choice(["82574L Gigabit Network Connection", "Virtio network device"])),
                     Lastchanged=when(r, 20))
        if r.random() < 0.3:
            self.add("tblRegistry", RegistryID=self.id("reg"), AssetID=asset_id,
                     Regkey="HKEY_LOCAL_MACHINE\\SOFTWARE\\TeamViewer", Valuename="ClientID",
                     Value=str(r.randrange(100000000, 1999999999)), Lastchanged=when(r, 30))

    def mac(self, asset_id, name, serial, user):
        r = self.rnd
        version = r.choice(["macOS 13.6.4 (22G513)", "macOS 14.4.1 (23E224)"])
        self.add("tblMacOsInfo", Id=self.id("mac"), AssetID=asset_id, SystemVersion=version,
                 KernelVersion=maybe(r, 0.1, r.choice(["Darwin 22.6.0", "Darwin 23.4.0"])),
                 BootVolume="Macintosh HD", BootMode="Normal", ComputerName=name, UserName=user,
                 SecureVirtualMemory="Enabled", SixtyFourBitKernelAndExts="Yes", Lastchanged=when(r, 30))
        self.add("tblMacHwOverview", Id=self.id("machw"), AssetID=asset_id, MachineName="MacBook Pro",
                 ModelIdentifier=r.choice(["MacBookPro18,1", "Mac14,7"]), SerialNumber=maybe(r, 0.1, serial),
                 Lastchanged=when(r, 30))

    def scan_errors(self):
        """About one asset in twenty with errors from its last scan. A random
        stream of its own, so the rest of the data does not move."""
        r = random.Random("scan-errors-%d" % self.seed)
        errors = [(1, "WMI", "Access is denied. (Exception from HRESULT: 0x80070005 (E_ACCESSDENIED))"),
                  (2, "RPC", "The RPC server is unavailable. (Exception from HRESULT: 0x800706BA)"),
                  (5, "SSH", "Authentication failed for all configured credentials"),
                  (8, "Registry", "Remote registry service not running")]
        for asset_id in range(1, self.n + 1):
            if r.random() < 0.05:
                for kind, cfg, text in r.sample(errors, r.choice([1, 1, 2])):
                    self.add("tblErrors", ErrorID=self.id("err"), AssetID=asset_id, CFGname=cfg, ErrorText=text,
                             ErrorType=kind, Lastchanged=when(r, 7))

    def sccm_asset(self, asset_id, name, windows, caption=None, serial=None, vendor=None, model=None, memory=None,
                   cpus=None):
        r = self.rnd
        vendor = vendor or r.choice(VENDORS)[0]
        model = model or r.choice(dict(VENDORS)[vendor])
        oscode, osname, _, _, os_caption, build, _ = r.choice(WINDOWS_OS[:2])
        caption = caption or os_caption
        memory = memory or r.choice([8192, 16384])
        sccm_id = self.id("sccm")
        ip = "10.99.%d.%d" % (sccm_id // 250, sccm_id % 250 + 1)
        self.add("tblSccmAsset", SccmAssetID=sccm_id, SccmServerID=r.choice([1, 1, 1, 2]), AssetID=asset_id,
                 AssetName=name, Domain=DOMAIN, DomainSuffix=maybe(r, 0.1, DNS_SUFFIX), IPAddress=ip,
                 IPNumeric=(10 << 24) | (99 << 16) | ((sccm_id // 250) << 8) | (sccm_id % 250 + 1), OScode=oscode,
                 Assettype=-1, Mac=":".join("%02X" % r.randrange(256) for _ in range(6)), LastScan=when(r, 14),
                 # What SCCM reports as name-and-version equals the inventory's
                 # caption for some machines: the caption then comes from SCCM.
                 OperatingSystemNameandVersion=caption if r.random() < 0.5 else "Microsoft Windows NT Workstation 10.0",
                 PcManufacturer=vendor, PcModel=model,
                 BiosSerialNumber=maybe(r, 0.1, serial or "".join(r.choice("ABCDEFGHJKLMNPQRSTUVWXYZ0123456789")
                                                                  for _ in range(10))),
                 OsCaption=caption, OsVersion="10.0." + build,
                 OsSerialNumber="00330-%05d-%05d-AAOEM" % (r.randrange(10 ** 5), r.randrange(10 ** 5)),
                 NumberOfProcessors=maybe(r, 0.1, cpus or 1), NumberOfCores=maybe(r, 0.1, r.choice([4, 8])),
                 TotalPhysicalMemory=memory * 1024, CpuType=r.choice(CPUS), Collection=r.choice(["All Desktops", None]))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out", help="database file to write (replaced when present)")
    p.add_argument("--assets", type=int, default=300, help="number of inventory assets (default 300)")
    p.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    a = p.parse_args(argv)
    if a.assets < 1:
        p.error("--assets must be at least 1")
    tmp = a.out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    with open(SCHEMA, encoding="utf-8") as f:
        db.executescript(f.read())
    b = Builder(db, a.assets, a.seed)
    b.reference()
    b.assets()
    b.scan_errors()
    b.flush()
    inventory_people.fill(db, b.people, b.add, b.id)
    b.flush()
    db.commit()
    db.execute("ANALYZE")
    db.commit()
    db.close()
    os.replace(tmp, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
