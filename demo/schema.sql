-- The tables of the inventory product (and the SCCM tables kept beside them)
-- that the query catalogue reads, with their column names, for the embedded
-- demo inventory. Types are written the way both SQLite and SQL Server read
-- them. Filled by make_inventory.py.

CREATE TABLE tsysAssetTypes (
  AssetType INTEGER PRIMARY KEY,
  AssetTypename VARCHAR(100)
);

CREATE TABLE tsysOS (
  OScode VARCHAR(100) PRIMARY KEY,
  OSname VARCHAR(150),
  Image VARCHAR(100),
  Sortorder INTEGER
);

CREATE TABLE tsysChassisTypes (
  ChassisTypes INTEGER PRIMARY KEY,
  ChassisName VARCHAR(100)
);

CREATE TABLE tblAssets (
  AssetID INTEGER PRIMARY KEY,
  AssetUnique VARCHAR(300),
  Domain VARCHAR(150),
  Username VARCHAR(150),
  Userdomain VARCHAR(150),
  FQDN VARCHAR(300),
  IPAddress VARCHAR(100),
  IPNumeric BIGINT,
  SiteID INTEGER,
  Scanserver VARCHAR(150),
  OScode VARCHAR(100),
  SP INTEGER,
  Description VARCHAR(300),
  Assettype INTEGER,
  AssetName VARCHAR(150),
  Mac VARCHAR(100),
  Firstseen DATETIME,
  Lastseen DATETIME,
  Lasttried DATETIME,
  Lasttriggered DATETIME,
  LastScheduled DATETIME,
  LastActiveScan DATETIME,
  LastIPScan DATETIME,
  LastLsPush DATETIME,
  LastSaved DATETIME,
  Uptime BIGINT,
  Memory BIGINT,
  NrProcessors INTEGER,
  Processor VARCHAR(300),
  ServiceVersion VARCHAR(50),
  LsPushVersion VARCHAR(50),
  lastWorkgroupScan DATETIME,
  LocationID INTEGER,
  ManualMAC BIT,
  LastChanged DATETIME,
  LastLsFallBack DATETIME,
  BuildNumber VARCHAR(50),
  Version VARCHAR(50),
  LsAgentVersion VARCHAR(50),
  LastLsAgent DATETIME,
  HostTypeId INTEGER,
  LastPerformanceScan DATETIME,
  ScannedBy INTEGER,
  LastSccmScan DATETIME
);
CREATE INDEX IX_tblAssets_AssetName ON tblAssets (AssetName);

CREATE TABLE tblOperatingsystem (
  OSID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  BuildType VARCHAR(100),
  Caption VARCHAR(150),
  Codeset VARCHAR(50),
  Countrycode VARCHAR(50),
  Currenttimezone INTEGER,
  DataExecutionPrevention32BitApplications BIT,
  DataExecutionPreventionAvailable BIT,
  DataExecutionPreventionDrivers BIT,
  DataExecutionPreventionSupportpolicy INTEGER,
  Debug BIT,
  EncryptionLevel INTEGER,
  ForegroundApplicationBoost INTEGER,
  InstallDate DATETIME,
  LargeSystemCache BIT,
  MaxProcessMemorySize BIGINT,
  NumberOfLicensedUsers INTEGER,
  Organization VARCHAR(150),
  OSLanguage INTEGER,
  OSProductSuite INTEGER,
  OSType INTEGER,
  OtherTypeDescription VARCHAR(150),
  PlusProductID VARCHAR(100),
  PlusVersionNumber VARCHAR(100),
  ProductType INTEGER,
  RegisteredUser VARCHAR(150),
  SerialNumber VARCHAR(100),
  ServicePackMajorVersion INTEGER,
  ServicePackMinorVersion INTEGER,
  SizeStoredInPagingFiles BIGINT,
  Suitemask INTEGER,
  SystemDevice VARCHAR(150),
  SystemDrive VARCHAR(10),
  TotalVirtualMemorysize BIGINT,
  TotalVisibleMemorySize BIGINT,
  Version VARCHAR(100),
  WindowsDirectory VARCHAR(150),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblOperatingsystem_AssetID ON tblOperatingsystem (AssetID);

CREATE TABLE tblMacOsInfo (
  Id INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  SystemVersion VARCHAR(150),
  KernelVersion VARCHAR(150),
  BootVolume VARCHAR(150),
  BootMode VARCHAR(50),
  ComputerName VARCHAR(150),
  UserName VARCHAR(150),
  SecureVirtualMemory VARCHAR(50),
  SixtyFourBitKernelAndExts VARCHAR(50),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblMacOsInfo_AssetID ON tblMacOsInfo (AssetID);

CREATE TABLE tblMacHwOverview (
  Id INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  MachineName VARCHAR(150),
  ModelIdentifier VARCHAR(100),
  SerialNumber VARCHAR(100),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblMacHwOverview_AssetID ON tblMacHwOverview (AssetID);

CREATE TABLE tblLinuxSystem (
  LinuxSystemID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  Manufacturer VARCHAR(150),
  ProductName VARCHAR(150),
  Version VARCHAR(100),
  Serial VARCHAR(100),
  UUID VARCHAR(100),
  WakeupTime VARCHAR(100),
  BootStatus VARCHAR(100),
  NetworkNodeHostname VARCHAR(150),
  KernelName VARCHAR(100),
  KernelRelease VARCHAR(100),
  KernelVersion VARCHAR(150),
  MachineHardwareName VARCHAR(50),
  ProcessorType VARCHAR(50),
  HardwarePlatform VARCHAR(50),
  OperatingSystem VARCHAR(100),
  OSRelease VARCHAR(150),
  LastChanged DATETIME,
  SystemSku VARCHAR(100)
);
CREATE INDEX IX_tblLinuxSystem_AssetID ON tblLinuxSystem (AssetID);

CREATE TABLE tblLinuxSystemEnclosure (
  LinuxSystemEnclosureID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  ChassisTypes INTEGER,
  Manufacturer VARCHAR(150),
  SecurityStatus INTEGER,
  SerialNumber VARCHAR(100),
  AssetTag VARCHAR(100),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblLinuxSystemEnclosure_AssetID ON tblLinuxSystemEnclosure (AssetID);

CREATE TABLE tblComputersystem (
  ComputersystemID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  AdminPasswordStatus INTEGER,
  AutomaticResetBootOption BIT,
  AutomaticResetCapability BIT,
  BootOptionOnLimit INTEGER,
  BootoptionOnWatchDog INTEGER,
  BootRomSupported BIT,
  ChassisBootupState INTEGER,
  CurrentTimeZone INTEGER,
  DaylightInEffect BIT,
  Domainrole INTEGER,
  EnableDaylightSavingsTime BIT,
  FrontPanelResetStatus INTEGER,
  Infraredsupported BIT,
  KeyboardPasswordStatus INTEGER,
  NetworkServerModeEnabled BIT,
  NumberOfLogicalProcessors INTEGER,
  NumberOfProcessors INTEGER,
  PartOfDomain BIT,
  PauseAfterReset BIGINT,
  PowerOnPasswordStatus INTEGER,
  Powerstate INTEGER,
  PowerSupplyState INTEGER,
  ResetCapability INTEGER,
  ResetCount INTEGER,
  Resetlimit INTEGER,
  Roles VARCHAR(500),
  SystemStartupDelay INTEGER,
  SystemStartupSetting INTEGER,
  SystemType VARCHAR(100),
  ThermalState INTEGER,
  TotalPhysicalMemory BIGINT,
  Wakeuptype INTEGER,
  Lastchanged DATETIME,
  Model VARCHAR(150)
);
CREATE INDEX IX_tblComputersystem_AssetID ON tblComputersystem (AssetID);

CREATE TABLE tblAssetCustom (
  CustID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  State INTEGER,
  PurchaseDate DATETIME,
  Warrantydate DATETIME,
  LastPatched DATETIME,
  LastFullbackup DATETIME,
  LastFullimage DATETIME,
  OrderNumber VARCHAR(100),
  Comments VARCHAR(500),
  Location VARCHAR(150),
  Building VARCHAR(150),
  Department VARCHAR(150),
  Branchoffice VARCHAR(150),
  BarCode VARCHAR(100),
  Manufacturer VARCHAR(150),
  Contact VARCHAR(150),
  Model VARCHAR(150),
  HTTPTitle VARCHAR(300),
  HttpServer VARCHAR(150),
  HttpsServer VARCHAR(150),
  SnmpOID VARCHAR(150),
  SMTPheader VARCHAR(300),
  FTPheader VARCHAR(300),
  Lastchanged DATETIME,
  Serialnumber VARCHAR(100),
  Printedpages INTEGER,
  Printerstatus VARCHAR(100),
  Custom1 VARCHAR(150), Custom2 VARCHAR(150), Custom3 VARCHAR(150), Custom4 VARCHAR(150),
  Custom5 VARCHAR(150), Custom6 VARCHAR(150), Custom7 VARCHAR(150), Custom8 VARCHAR(150),
  Custom9 VARCHAR(150), Custom10 VARCHAR(150), Custom11 VARCHAR(150), Custom12 VARCHAR(150),
  Custom13 VARCHAR(150), Custom14 VARCHAR(150), Custom15 VARCHAR(150), Custom16 VARCHAR(150),
  Custom17 VARCHAR(150), Custom18 VARCHAR(150), Custom19 VARCHAR(150), Custom20 VARCHAR(150),
  DNSName VARCHAR(300),
  SSHServer VARCHAR(150),
  SystemSKU VARCHAR(100),
  PreventCleanup BIT,
  DmidecodeError BIT,
  HardwareVersion VARCHAR(100),
  SoftwareVersion VARCHAR(100),
  FirmwareVersion VARCHAR(100),
  DeviceVersion VARCHAR(100)
);
CREATE INDEX IX_tblAssetCustom_AssetID ON tblAssetCustom (AssetID);

CREATE TABLE tblADComputers (
  AdcomputerID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  Comment VARCHAR(300),
  Company VARCHAR(150),
  Description VARCHAR(300),
  Location VARCHAR(150),
  OU VARCHAR(500),
  Lastchanged DATETIME,
  ADObjectID INTEGER,
  ManagerADObjectId INTEGER
);
CREATE INDEX IX_tblADComputers_AssetID ON tblADComputers (AssetID);

CREATE TABLE tblSystemEnclosure (
  Win32_SystemEnclosureid INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  ChassisTypes INTEGER,
  Manufacturer VARCHAR(150),
  SecurityStatus INTEGER,
  SerialNumber VARCHAR(100),
  SMBIOSAssetTag VARCHAR(100),
  Version VARCHAR(100),
  LastChanged DATETIME
);
CREATE INDEX IX_tblSystemEnclosure_AssetID ON tblSystemEnclosure (AssetID);

CREATE TABLE tblRegistry (
  RegistryID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  Regkey VARCHAR(500),
  Valuename VARCHAR(300),
  Value VARCHAR(500),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblRegistry_AssetID ON tblRegistry (AssetID);

CREATE TABLE tblCPlogoninfo (
  CPlogoninfoID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  Username VARCHAR(150),
  Domain VARCHAR(150),
  logontime DATETIME
);
CREATE INDEX IX_tblCPlogoninfo_AssetID ON tblCPlogoninfo (AssetID);

CREATE TABLE tblDiskdrives (
  DiskID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  Caption VARCHAR(100),
  Compressed BIT,
  Description VARCHAR(150),
  DriveType INTEGER,
  FileSystem VARCHAR(50),
  Freespace BIGINT,
  Size BIGINT,
  Volumename VARCHAR(150),
  Volumeserialnumber VARCHAR(50),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblDiskdrives_AssetID ON tblDiskdrives (AssetID);

CREATE TABLE tblEncryptableVolume (
  EncryptableVolumeID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  DriveLetter VARCHAR(10),
  ProtectionStatus INTEGER,
  Lastchanged DATETIME
);
CREATE INDEX IX_tblEncryptableVolume_AssetID ON tblEncryptableVolume (AssetID);

CREATE TABLE tblLinuxHardDisks (
  HardDiskID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  Filesystem VARCHAR(150),
  Size VARCHAR(50),
  Used VARCHAR(50),
  Available VARCHAR(50),
  Usepercentage VARCHAR(10),
  MountedOn VARCHAR(300),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblLinuxHardDisks_AssetID ON tblLinuxHardDisks (AssetID);

CREATE TABLE tblUsersInGroup (
  UsersInGroupID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  Domainname VARCHAR(150),
  Username VARCHAR(150),
  Groupname VARCHAR(150),
  Admingroup BIT,
  Lastchanged DATETIME
);
CREATE INDEX IX_tblUsersInGroup_AssetID ON tblUsersInGroup (AssetID);

CREATE TABLE tblNetworkAdapter (
  Networkadapterid INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  MACAddress VARCHAR(100),
  Manufacturer VARCHAR(150),
  Name VARCHAR(300),
  NetConnectionID VARCHAR(150),
  NetEnabled BIT,
  Speed BIGINT,
  Lastchanged DATETIME
);
CREATE INDEX IX_tblNetworkAdapter_AssetID ON tblNetworkAdapter (AssetID);

CREATE TABLE tblLinuxNetworkDetection (
  NetworkDetectionID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  MACAddress VARCHAR(100),
  InterfaceName VARCHAR(100),
  Vendor VARCHAR(150),
  Product VARCHAR(300),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblLinuxNetworkDetection_AssetID ON tblLinuxNetworkDetection (AssetID);

CREATE TABLE tblServicesUni (
  ServiceuniqueID INTEGER PRIMARY KEY,
  Caption VARCHAR(300),
  Name VARCHAR(300),
  Pathname VARCHAR(500),
  Startname VARCHAR(150)
);

CREATE TABLE tblServicesState (
  StateID INTEGER PRIMARY KEY,
  State VARCHAR(50)
);

CREATE TABLE tblServices (
  ServiceID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  ServiceuniqueID INTEGER,
  Started BIT,
  StateID INTEGER,
  Lastchanged DATETIME
);
CREATE INDEX IX_tblServices_AssetID ON tblServices (AssetID);

CREATE TABLE tblSoftwareUni (
  SoftID INTEGER PRIMARY KEY,
  softwareName VARCHAR(300),
  SoftwarePublisher VARCHAR(300)
);

CREATE TABLE tblSoftware (
  SoftwareID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  softID INTEGER,
  softwareVersion VARCHAR(100),
  Installdate DATETIME,
  Lastchanged DATETIME,
  MSI BIT
);
CREATE INDEX IX_tblSoftware_AssetID ON tblSoftware (AssetID);

CREATE TABLE tblQuickFixEngineeringUni (
  QFEID INTEGER PRIMARY KEY,
  HotFixID VARCHAR(100),
  Description VARCHAR(150)
);

CREATE TABLE tblQuickFixEngineering (
  Win32_QuickFixEngineeringid INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  QFEID INTEGER,
  InstalledOn VARCHAR(50),
  Lastchanged DATETIME
);
CREATE INDEX IX_tblQuickFixEngineering_AssetID ON tblQuickFixEngineering (AssetID);

CREATE TABLE tblQuickFixEngineeringHist (
  QuickFixEngineeringHistID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  QFEID INTEGER,
  Action INTEGER,
  Lastchanged DATETIME
);
CREATE INDEX IX_tblQuickFixEngineeringHist_AssetID ON tblQuickFixEngineeringHist (AssetID, QFEID);

CREATE TABLE tblSccmServer (
  SccmServerID INTEGER PRIMARY KEY,
  ServerName VARCHAR(150),
  LastScanDate DATETIME
);

-- One row per machine SCCM reports. AssetID links it to the asset of the
-- inventory, and is NULL for machines only SCCM knows.
CREATE TABLE tblSccmAsset (
  SccmAssetID INTEGER PRIMARY KEY,
  SccmServerID INTEGER,
  AssetID INTEGER,
  AssetName VARCHAR(150),
  Domain VARCHAR(150),
  DomainSuffix VARCHAR(150),
  IPAddress VARCHAR(100),
  IPNumeric BIGINT,
  OScode VARCHAR(100),
  Assettype INTEGER,
  Mac VARCHAR(100),
  LastScan DATETIME,
  OperatingSystemNameandVersion VARCHAR(300),
  PcManufacturer VARCHAR(150),
  PcModel VARCHAR(150),
  BiosSerialNumber VARCHAR(100),
  OsCaption VARCHAR(150),
  OsVersion VARCHAR(100),
  OsSerialNumber VARCHAR(100),
  NumberOfProcessors INTEGER,
  NumberOfCores INTEGER,
  TotalPhysicalMemory BIGINT,
  CpuType VARCHAR(300),
  Collection VARCHAR(150)
);
CREATE INDEX IX_tblSccmAsset_AssetID ON tblSccmAsset (AssetID);
CREATE INDEX IX_tblSccmAsset_AssetName ON tblSccmAsset (AssetName);

-- Scan errors: one row per error the last scan of an asset reported.
CREATE TABLE tblErrors (
  ErrorID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  CFGname VARCHAR(150),
  ErrorText VARCHAR(1000),
  ErrorType INTEGER,
  Lastchanged DATETIME
);
CREATE INDEX IX_tblErrors_AssetID ON tblErrors (AssetID);

-- Directory users as the scanner read them (the user inventory).
CREATE TABLE tblADusers (
  ADuserID INTEGER PRIMARY KEY,
  Username VARCHAR(150),
  Userdomain VARCHAR(150),
  Firstname VARCHAR(150),
  Lastname VARCHAR(150),
  Name VARCHAR(300),
  Displayname VARCHAR(300),
  Description VARCHAR(500),
  Office VARCHAR(150),
  Telephone VARCHAR(100),
  Fax VARCHAR(100),
  Mobile VARCHAR(100),
  Street VARCHAR(300),
  City VARCHAR(150),
  C VARCHAR(10),
  Zip VARCHAR(20),
  Country VARCHAR(150),
  Countrycode VARCHAR(10),
  UPN VARCHAR(300),
  Title VARCHAR(150),
  Department VARCHAR(150),
  Company VARCHAR(150),
  email VARCHAR(300),
  OU VARCHAR(500),
  Lastchanged DATETIME,
  PictureByte VARBINARY(8000),
  ADObjectID INTEGER,
  ManagerADObjectId INTEGER,
  HomePhone VARCHAR(100),
  Pager VARCHAR(100),
  IpPhone VARCHAR(100),
  State VARCHAR(100),
  HomePage VARCHAR(300),
  HomeDirectory VARCHAR(300),
  ProfilePath VARCHAR(300),
  LogonScript VARCHAR(300),
  whenCreated DATETIME,
  whenChanged DATETIME,
  EmployeeID VARCHAR(100),
  EmployeeNumber VARCHAR(100),
  EmployeeType VARCHAR(100),
  Info VARCHAR(1000),
  Division VARCHAR(150),
  ExpirationDate DATETIME,
  LockoutDate DATETIME,
  PasswordNeverExpires BIT,
  PasswordLastSet DATETIME,
  UserCannotChangePassword BIT,
  PasswordRequired BIT,
  PasswordExpirationDate DATETIME,
  PasswordChangeableDate DATETIME,
  Initials VARCHAR(10),
  MiddleName VARCHAR(150),
  PostOfficeBox VARCHAR(100),
  LastLogon DATETIME
);
CREATE INDEX IX_tblADusers_Username ON tblADusers (Username);
CREATE INDEX IX_tblCPlogoninfo_Username ON tblCPlogoninfo (Username, AssetID);

-- Antivirus products found on the assets.
CREATE TABLE tblAntivirus (
  AntivirusID INTEGER PRIMARY KEY,
  AssetID INTEGER NOT NULL,
  DisplayName VARCHAR(300),
  onAccessScanningEnabled BIT,
  productUpToDate BIT,
  Lastchanged DATETIME
);
CREATE INDEX IX_tblAntivirus_AssetID ON tblAntivirus (AssetID);

-- Serial numbers shared by several assets are looked up by value.
CREATE INDEX IX_tblAssetCustom_Serialnumber ON tblAssetCustom (Serialnumber);
