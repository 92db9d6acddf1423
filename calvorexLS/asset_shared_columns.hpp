// Columns that the asset list's record and the full asset record share, in
// the same order: most of the operating system's, the Mac and Linux ones, the
// computer system's and part of the custom asset data. F(type, name): JSON key = name.
#pragma once

// Calls F once per column, so one list can generate struct members, JSON fields or whatever else
// needs a type and a name, and its users cannot drift apart. The list puts no separators between
// the calls, so F must supply its own semicolon or comma: with F(type, name) defined as "type
// name;" the first entry declares a NullTime member. Moving an entry moves it in every expansion.
// The group headings are block comments because the backslashes join all lines into one, where a
// double-slash comment would swallow the remaining columns.
#define CALVOREX_ASSET_SHARED_COLUMNS(F)                   \
  F(NullTime, TblOperatingsystemInstallDate)               \
  F(NullBool, TblOperatingsystemLargeSystemCache)          \
  F(NullInt64, TblOperatingsystemMaxProcessMemorySize)     \
  F(NullInt64, TblOperatingsystemNumberOfLicensedUsers)    \
  F(NullString, TblOperatingsystemOrganization)            \
  F(NullInt64, TblOperatingsystemOSLanguage)               \
  F(NullInt64, TblOperatingsystemOSProductSuite)           \
  F(NullInt64, TblOperatingsystemOSType)                   \
  F(NullString, TblOperatingsystemOtherTypeDescription)    \
  F(NullString, TblOperatingsystemPlusProductID)           \
  F(NullString, TblOperatingsystemPlusVersionNumber)       \
  F(NullInt64, TblOperatingsystemProductType)              \
  F(NullString, TblOperatingsystemRegisteredUser)          \
  F(NullString, TblOperatingsystemSerialNumber)            \
  F(NullInt64, TblOperatingsystemServicePackMajorVersion)  \
  F(NullInt64, TblOperatingsystemServicePackMinorVersion)  \
  F(NullInt64, TblOperatingsystemSizeStoredInPagingFiles)  \
  F(NullInt64, TblOperatingsystemSuitemask)                \
  F(NullString, TblOperatingsystemSystemDevice)            \
  F(NullString, TblOperatingsystemSystemDrive)             \
  F(NullInt64, TblOperatingsystemTotalVirtualMemorysize)   \
  F(NullInt64, TblOperatingsystemTotalVisibleMemorySize)   \
  F(NullString, TblOperatingsystemVersion)                 \
  F(NullString, TblOperatingsystemWindowsDirectory)        \
  F(NullTime, TblOperatingsystemLastchanged)               \
  /* Mac */                                                \
  F(NullInt64, TblMacOsInfoId)                             \
  F(NullString, TblMacOsInfoSystemVersion)                 \
  F(NullString, TblMacOsInfoKernelVersion)                 \
  F(NullString, TblMacOsInfoBootVolume)                    \
  F(NullString, TblMacOsInfoBootMode)                      \
  F(NullString, TblMacOsInfoComputerName)                  \
  F(NullString, TblMacOsInfoUserName)                      \
  F(NullString, TblMacOsInfoSecureVirtualMemory)           \
  F(NullString, TblMacOsInfoSixtyFourBitKernelAndExts)     \
  F(NullTime, TblMacOsInfoLastchanged)                     \
  /* Linux */                                              \
  F(NullString, TblLinuxSystemManufacturer)                \
  F(NullString, TblLinuxSystemProductName)                 \
  F(NullString, TblLinuxSystemVersion)                     \
  F(NullString, TblLinuxSystemSerial)                      \
  F(NullString, TblLinuxSystemUUID)                        \
  F(NullString, TblLinuxSystemWakeupTime)                  \
  F(NullString, TblLinuxSystemBootStatus)                  \
  F(NullString, TblLinuxSystemNetworkNodeHostname)         \
  F(NullString, TblLinuxSystemKernelName)                  \
  F(NullString, TblLinuxSystemKernelRelease)               \
  F(NullString, TblLinuxSystemKernelVersion)               \
  F(NullString, TblLinuxSystemMachineHardwareName)         \
  F(NullString, TblLinuxSystemProcessorType)               \
  F(NullString, TblLinuxSystemHardwarePlatform)            \
  F(NullString, TblLinuxSystemOperatingSystem)             \
  F(NullString, TblLinuxSystemOSRelease)                   \
  F(NullTime, TblLinuxSystemLastChanged)                   \
  F(NullString, TblLinuxSystemSystemSku)                   \
  /* Computer system */                                    \
  F(NullInt64, TblComputersystemComputersystemID)          \
  F(NullInt64, TblComputersystemAdminPasswordStatus)       \
  F(NullBool, TblComputersystemAutomaticResetBootOption)   \
  F(NullBool, TblComputersystemAutomaticResetCapability)   \
  F(NullInt64, TblComputersystemBootOptionOnLimit)         \
  F(NullInt64, TblComputersystemBootoptionOnWatchDog)      \
  F(NullBool, TblComputersystemBootRomSupported)           \
  F(NullInt64, TblComputersystemChassisBootupState)        \
  F(NullInt64, TblComputersystemCurrentTimeZone)           \
  F(NullBool, TblComputersystemDaylightInEffect)           \
  F(NullInt64, TblComputersystemDomainrole)                \
  F(NullBool, TblComputersystemEnableDaylightSavingsTime)  \
  F(NullInt64, TblComputersystemFrontPanelResetStatus)     \
  F(NullBool, TblComputersystemInfraredsupported)          \
  F(NullInt64, TblComputersystemKeyboardPasswordStatus)    \
  F(NullBool, TblComputersystemNetworkServerModeEnabled)   \
  F(NullInt64, TblComputersystemNumberOfLogicalProcessors) \
  F(NullInt64, TblComputersystemNumberOfProcessors)        \
  F(NullBool, TblComputersystemPartOfDomain)               \
  F(NullInt64, TblComputersystemPauseAfterReset)           \
  F(NullInt64, TblComputersystemPowerOnPasswordStatus)     \
  F(NullInt64, TblComputersystemPowerstate)                \
  F(NullInt64, TblComputersystemPowerSupplyState)          \
  F(NullInt64, TblComputersystemResetCapability)           \
  F(NullInt64, TblComputersystemResetCount)                \
  F(NullInt64, TblComputersystemResetlimit)                \
  F(NullString, TblComputersystemRoles)                    \
  F(NullInt64, TblComputersystemSystemStartupDelay)        \
  F(NullInt64, TblComputersystemSystemStartupSetting)      \
  F(NullString, TblComputersystemSystemType)               \
  F(NullInt64, TblComputersystemThermalState)              \
  F(NullInt64, TblComputersystemTotalPhysicalMemory)       \
  F(NullInt64, TblComputersystemWakeuptype)                \
  F(NullTime, TblComputersystemLastchanged)                \
  F(NullString, TblComputersystemModel)                    \
  /* Custom asset data */                                  \
  F(NullInt64, TblAssetCustomCustID)                       \
  F(NullInt64, TblAssetCustomState)                        \
  F(NullTime, TblAssetCustomPurchaseDate)                  \
  F(NullTime, TblAssetCustomWarrantydate)
