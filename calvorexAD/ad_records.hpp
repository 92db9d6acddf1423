// The directory's reply records: what the Active Directory cmdlets print
// through ConvertTo-Json, decoded by key (without regard to letter case) and
// written back in field order. Each record's fields are listed once; the big
// ones through an X-macro list (key, member, type) that generates both the
// members and the field list.
//
// Types: text std::string, flag bool, integer int64_t, any JsonAny (the JSON
// value passed through), lists ADList<T> (null when absent or null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/nullable.hpp"
#include "json/record.hpp"

namespace Calvorex {

template <class T>
using ADList = std::optional<std::vector<T>>;

#define CALVOREX_AD_MEMBER(key, member, type) type member{};
#define CALVOREX_AD_FIELD(key, member, type) , Json::Field(key, &Self::member)

// ---- the three list records ----

struct GetADComputerSmallStruct {
  std::string DistinguishedName;
  std::string DNSHostName;
  bool Enabled = false;
  std::string Name;
  std::string SamAccountName;
  JsonAny UserPrincipalName;
  JsonAny ManagedBy;
};
constexpr auto Describe(const GetADComputerSmallStruct*) {
  using S = GetADComputerSmallStruct;
  return Json::Record("GetADComputerSmallStruct", Json::Field("DistinguishedName", &S::DistinguishedName),
                      Json::Field("DNSHostName", &S::DNSHostName), Json::Field("Enabled", &S::Enabled),
                      Json::Field("Name", &S::Name), Json::Field("SamAccountName", &S::SamAccountName),
                      Json::Field("UserPrincipalName", &S::UserPrincipalName), Json::Field("ManagedBy", &S::ManagedBy));
}

struct GetADUserSmallStruct {
  std::string SamAccountName;
  std::string GivenName;
  std::string Surname;
  std::string UserPrincipalName;
  bool Enabled = false;
  std::string DistinguishedName;
};
constexpr auto Describe(const GetADUserSmallStruct*) {
  using S = GetADUserSmallStruct;
  return Json::Record("GetADUserSmallStruct", Json::Field("SamAccountName", &S::SamAccountName),
                      Json::Field("GivenName", &S::GivenName), Json::Field("Surname", &S::Surname),
                      Json::Field("UserPrincipalName", &S::UserPrincipalName), Json::Field("Enabled", &S::Enabled),
                      Json::Field("DistinguishedName", &S::DistinguishedName));
}

struct GetADGroupStruct {
  std::string Name;
  std::string SamAccountName;
  std::string ObjectGUID;
};
constexpr auto Describe(const GetADGroupStruct*) {
  using S = GetADGroupStruct;
  return Json::Record("GetADGroupStruct", Json::Field("name", &S::Name),
                      Json::Field("SamAccountName", &S::SamAccountName), Json::Field("objectGUID", &S::ObjectGUID));
}

// ---- nested records of the two full records ----

struct ADAccountDomainSidStruct {
  int64_t BinaryLength = 0;
  std::string AccountDomainSid;
  std::string Value;
};
constexpr auto Describe(const ADAccountDomainSidStruct*) {
  using S = ADAccountDomainSidStruct;
  return Json::Record("ADAccountDomainSidStruct", Json::Field("BinaryLength", &S::BinaryLength),
                      Json::Field("AccountDomainSid", &S::AccountDomainSid), Json::Field("Value", &S::Value));
}

struct ADSidStruct {
  int64_t BinaryLength = 0;
  ADAccountDomainSidStruct AccountDomainSid;
  std::string Value;
};
constexpr auto Describe(const ADSidStruct*) {
  using S = ADSidStruct;
  return Json::Record("ADSidStruct", Json::Field("BinaryLength", &S::BinaryLength),
                      Json::Field("AccountDomainSid", &S::AccountDomainSid), Json::Field("Value", &S::Value));
}

struct ADCertificateStruct {
  int64_t Handle = 0;
  std::string Issuer;
  std::string Subject;
};
constexpr auto Describe(const ADCertificateStruct*) {
  using S = ADCertificateStruct;
  return Json::Record("ADCertificateStruct", Json::Field("Handle", &S::Handle), Json::Field("Issuer", &S::Issuer),
                      Json::Field("Subject", &S::Subject));
}

#define CALVOREX_AD_TYPE_DESCRIPTION_FIELDS(X)                         \
  X("Module", Module, std::string)                                     \
  X("Assembly", Assembly, std::string)                                 \
  X("TypeHandle", TypeHandle, std::string)                             \
  X("DeclaringMethod", DeclaringMethod, JsonAny)                       \
  X("BaseType", BaseType, std::string)                                 \
  X("UnderlyingSystemType", UnderlyingSystemType, std::string)         \
  X("FullName", FullName, std::string)                                 \
  X("AssemblyQualifiedName", AssemblyQualifiedName, std::string)       \
  X("Namespace", Namespace, std::string)                               \
  X("GUID", GUID, std::string)                                         \
  X("IsEnum", IsEnum, bool)                                            \
  X("GenericParameterAttributes", GenericParameterAttributes, JsonAny) \
  X("IsSecurityCritical", IsSecurityCritical, bool)                    \
  X("IsSecuritySafeCritical", IsSecuritySafeCritical, bool)            \
  X("IsSecurityTransparent", IsSecurityTransparent, bool)              \
  X("IsGenericTypeDefinition", IsGenericTypeDefinition, bool)          \
  X("IsGenericParameter", IsGenericParameter, bool)                    \
  X("GenericParameterPosition", GenericParameterPosition, JsonAny)     \
  X("IsGenericType", IsGenericType, bool)                              \
  X("IsConstructedGenericType", IsConstructedGenericType, bool)        \
  X("ContainsGenericParameters", ContainsGenericParameters, bool)      \
  X("StructLayoutAttribute", StructLayoutAttribute, std::string)       \
  X("Name", Name, std::string)                                         \
  X("MemberType", MemberType, int64_t)                                 \
  X("DeclaringType", DeclaringType, JsonAny)                           \
  X("ReflectedType", ReflectedType, JsonAny)                           \
  X("MetadataToken", MetadataToken, int64_t)                           \
  X("GenericTypeParameters", GenericTypeParameters, std::string)       \
  X("DeclaredConstructors", DeclaredConstructors, std::string)         \
  X("DeclaredEvents", DeclaredEvents, std::string)                     \
  X("DeclaredFields", DeclaredFields, std::string)                     \
  X("DeclaredMembers", DeclaredMembers, std::string)                   \
  X("DeclaredMethods", DeclaredMethods, std::string)                   \
  X("DeclaredNestedTypes", DeclaredNestedTypes, std::string)           \
  X("DeclaredProperties", DeclaredProperties, std::string)             \
  X("ImplementedInterfaces", ImplementedInterfaces, std::string)       \
  X("TypeInitializer", TypeInitializer, JsonAny)                       \
  X("IsNested", IsNested, bool)                                        \
  X("Attributes", Attributes, int64_t)                                 \
  X("IsVisible", IsVisible, bool)                                      \
  X("IsNotPublic", IsNotPublic, bool)                                  \
  X("IsPublic", IsPublic, bool)                                        \
  X("IsNestedPublic", IsNestedPublic, bool)                            \
  X("IsNestedPrivate", IsNestedPrivate, bool)                          \
  X("IsNestedFamily", IsNestedFamily, bool)                            \
  X("IsNestedAssembly", IsNestedAssembly, bool)                        \
  X("IsNestedFamANDAssem", IsNestedFamANDAssem, bool)                  \
  X("IsNestedFamORAssem", IsNestedFamORAssem, bool)                    \
  X("IsAutoLayout", IsAutoLayout, bool)                                \
  X("IsLayoutSequential", IsLayoutSequential, bool)                    \
  X("IsExplicitLayout", IsExplicitLayout, bool)                        \
  X("IsClass", IsClass, bool)                                          \
  X("IsInterface", IsInterface, bool)                                  \
  X("IsValueType", IsValueType, bool)                                  \
  X("IsAbstract", IsAbstract, bool)                                    \
  X("IsSealed", IsSealed, bool)                                        \
  X("IsSpecialName", IsSpecialName, bool)                              \
  X("IsImport", IsImport, bool)                                        \
  X("IsSerializable", IsSerializable, bool)                            \
  X("IsAnsiClass", IsAnsiClass, bool)                                  \
  X("IsUnicodeClass", IsUnicodeClass, bool)                            \
  X("IsAutoClass", IsAutoClass, bool)                                  \
  X("IsArray", IsArray, bool)                                          \
  X("IsByRef", IsByRef, bool)                                          \
  X("IsPointer", IsPointer, bool)                                      \
  X("IsPrimitive", IsPrimitive, bool)                                  \
  X("IsCOMObject", IsCOMObject, bool)                                  \
  X("HasElementType", HasElementType, bool)                            \
  X("IsContextful", IsContextful, bool)                                \
  X("IsMarshalByRef", IsMarshalByRef, bool)                            \
  X("GenericTypeArguments", GenericTypeArguments, std::string)         \
  X("CustomAttributes", CustomAttributes, std::string)

struct ADTypeDescriptionStruct {
  CALVOREX_AD_TYPE_DESCRIPTION_FIELDS(CALVOREX_AD_MEMBER)
};
constexpr auto Describe(const ADTypeDescriptionStruct*) {
  using Self = ADTypeDescriptionStruct;
  return Json::Record("ADTypeDescriptionStruct" CALVOREX_AD_TYPE_DESCRIPTION_FIELDS(CALVOREX_AD_FIELD));
}

struct ADSecurityDescriptorStruct {
  ADTypeDescriptionStruct AccessRightType;
  ADTypeDescriptionStruct AccessRuleType;
  ADTypeDescriptionStruct AuditRuleType;
  bool AreAccessRulesProtected = false;
  bool AreAuditRulesProtected = false;
  bool AreAccessRulesCanonical = false;
  bool AreAuditRulesCanonical = false;
};
constexpr auto Describe(const ADSecurityDescriptorStruct*) {
  using S = ADSecurityDescriptorStruct;
  return Json::Record("ADSecurityDescriptorStruct", Json::Field("AccessRightType", &S::AccessRightType),
                      Json::Field("AccessRuleType", &S::AccessRuleType),
                      Json::Field("AuditRuleType", &S::AuditRuleType),
                      Json::Field("AreAccessRulesProtected", &S::AreAccessRulesProtected),
                      Json::Field("AreAuditRulesProtected", &S::AreAuditRulesProtected),
                      Json::Field("AreAccessRulesCanonical", &S::AreAccessRulesCanonical),
                      Json::Field("AreAuditRulesCanonical", &S::AreAuditRulesCanonical));
}

// ---- the two full records ----

#define CALVOREX_AD_COMPUTER_FULL_FIELDS(X)                                                        \
  X("DNSHostName", DNSHostName, std::string)                                                       \
  X("UserPrincipalName", UserPrincipalName, JsonAny)                                               \
  X("Enabled", Enabled, bool)                                                                      \
  X("SamAccountName", SamAccountName, std::string)                                                 \
  X("SID", SID, ADSidStruct)                                                                       \
  X("DistinguishedName", DistinguishedName, std::string)                                           \
  X("Name", Name, std::string)                                                                     \
  X("ObjectClass", ObjectClass, std::string)                                                       \
  X("ObjectGuid", ObjectGuid, std::string)                                                         \
  X("PropertyNames", PropertyNames, ADList<std::string>)                                           \
  X("AddedProperties", AddedProperties, ADList<JsonAny>)                                           \
  X("RemovedProperties", RemovedProperties, ADList<JsonAny>)                                       \
  X("ModifiedProperties", ModifiedProperties, ADList<JsonAny>)                                     \
  X("PropertyCount", PropertyCount, int64_t)                                                       \
  X("AccountExpirationDate", AccountExpirationDate, JsonAny)                                       \
  X("accountExpires", accountExpires, int64_t)                                                     \
  X("AccountLockoutTime", AccountLockoutTime, JsonAny)                                             \
  X("AccountNotDelegated", AccountNotDelegated, bool)                                              \
  X("AllowReversiblePasswordEncryption", AllowReversiblePasswordEncryption, bool)                  \
  X("AuthenticationPolicy", AuthenticationPolicy, ADList<JsonAny>)                                 \
  X("AuthenticationPolicySilo", AuthenticationPolicySilo, ADList<JsonAny>)                         \
  X("BadLogonCount", BadLogonCount, int64_t)                                                       \
  X("badPasswordTime", badPasswordTime, int64_t)                                                   \
  X("badPwdCount", badPwdCount, int64_t)                                                           \
  X("CannotChangePassword", CannotChangePassword, bool)                                            \
  X("CanonicalName", CanonicalName, std::string)                                                   \
  X("Certificates", Certificates, ADList<ADCertificateStruct>)                                     \
  X("CN", CN, std::string)                                                                         \
  X("codePage", codePage, int64_t)                                                                 \
  X("CompoundIdentitySupported", CompoundIdentitySupported, ADList<bool>)                          \
  X("countryCode", countryCode, int64_t)                                                           \
  X("Created", Created, std::string)                                                               \
  X("createTimeStamp", createTimeStamp, std::string)                                               \
  X("Deleted", Deleted, JsonAny)                                                                   \
  X("Description", Description, JsonAny)                                                           \
  X("DisplayName", DisplayName, JsonAny)                                                           \
  X("DoesNotRequirePreAuth", DoesNotRequirePreAuth, bool)                                          \
  X("dSCorePropagationData", dSCorePropagationData, ADList<std::string>)                           \
  X("HomedirRequired", HomedirRequired, bool)                                                      \
  X("HomePage", HomePage, JsonAny)                                                                 \
  X("instanceType", instanceType, int64_t)                                                         \
  X("IPv4Address", IPv4Address, std::string)                                                       \
  X("IPv6Address", IPv6Address, JsonAny)                                                           \
  X("isCriticalSystemObject", isCriticalSystemObject, bool)                                        \
  X("isDeleted", isDeleted, JsonAny)                                                               \
  X("KerberosEncryptionType", KerberosEncryptionType, ADList<int64_t>)                             \
  X("LastBadPasswordAttempt", LastBadPasswordAttempt, JsonAny)                                     \
  X("LastKnownParent", LastKnownParent, JsonAny)                                                   \
  X("lastLogoff", lastLogoff, int64_t)                                                             \
  X("lastLogon", lastLogon, int64_t)                                                               \
  X("LastLogonDate", LastLogonDate, std::string)                                                   \
  X("lastLogonTimestamp", lastLogonTimestamp, int64_t)                                             \
  X("localPolicyFlags", localPolicyFlags, int64_t)                                                 \
  X("Location", Location, JsonAny)                                                                 \
  X("LockedOut", LockedOut, bool)                                                                  \
  X("logonCount", logonCount, int64_t)                                                             \
  X("ManagedBy", ManagedBy, JsonAny)                                                               \
  X("MemberOf", MemberOf, ADList<JsonAny>)                                                         \
  X("MNSLogonAccount", MNSLogonAccount, bool)                                                      \
  X("Modified", Modified, std::string)                                                             \
  X("modifyTimeStamp", modifyTimeStamp, std::string)                                               \
  X("ms-Mcs-AdmPwdExpirationTime", msMcsAdmPwdExpirationTime, int64_t)                             \
  X("msDS-SupportedEncryptionTypes", msDSSupportedEncryptionTypes, int64_t)                        \
  X("msDS-User-Account-Control-Computed", msDSUserAccountControlComputed, int64_t)                 \
  X("nTSecurityDescriptor", nTSecurityDescriptor, ADSecurityDescriptorStruct)                      \
  X("ObjectCategory", ObjectCategory, std::string)                                                 \
  X("objectSid", objectSid, ADSidStruct)                                                           \
  X("OperatingSystem", OperatingSystem, std::string)                                               \
  X("OperatingSystemHotfix", OperatingSystemHotfix, JsonAny)                                       \
  X("OperatingSystemServicePack", OperatingSystemServicePack, JsonAny)                             \
  X("OperatingSystemVersion", OperatingSystemVersion, std::string)                                 \
  X("PasswordExpired", PasswordExpired, bool)                                                      \
  X("PasswordLastSet", PasswordLastSet, std::string)                                               \
  X("PasswordNeverExpires", PasswordNeverExpires, bool)                                            \
  X("PasswordNotRequired", PasswordNotRequired, bool)                                              \
  X("PrimaryGroup", PrimaryGroup, std::string)                                                     \
  X("primaryGroupID", primaryGroupID, int64_t)                                                     \
  X("PrincipalsAllowedToDelegateToAccount", PrincipalsAllowedToDelegateToAccount, ADList<JsonAny>) \
  X("ProtectedFromAccidentalDeletion", ProtectedFromAccidentalDeletion, bool)                      \
  X("pwdLastSet", pwdLastSet, int64_t)                                                             \
  X("sAMAccountType", sAMAccountType, int64_t)                                                     \
  X("sDRightsEffective", sDRightsEffective, int64_t)                                               \
  X("ServiceAccount", ServiceAccount, ADList<JsonAny>)                                             \
  X("servicePrincipalName", servicePrincipalName, ADList<std::string>)                             \
  X("ServicePrincipalNames", ServicePrincipalNames, ADList<std::string>)                           \
  X("SIDHistory", SIDHistory, ADList<JsonAny>)                                                     \
  X("TrustedForDelegation", TrustedForDelegation, bool)                                            \
  X("TrustedToAuthForDelegation", TrustedToAuthForDelegation, bool)                                \
  X("UseDESKeyOnly", UseDESKeyOnly, bool)                                                          \
  X("userAccountControl", userAccountControl, int64_t)                                             \
  X("userCertificate", userCertificate, ADList<ADList<int64_t>>)                                   \
  X("uSNChanged", uSNChanged, int64_t)                                                             \
  X("uSNCreated", uSNCreated, int64_t)                                                             \
  X("whenChanged", whenChanged, std::string)                                                       \
  X("whenCreated", whenCreated, std::string)

struct GetADComputerFullStruct {
  CALVOREX_AD_COMPUTER_FULL_FIELDS(CALVOREX_AD_MEMBER)
};
constexpr auto Describe(const GetADComputerFullStruct*) {
  using Self = GetADComputerFullStruct;
  return Json::Record("GetADComputerFullStruct" CALVOREX_AD_COMPUTER_FULL_FIELDS(CALVOREX_AD_FIELD));
}

#define CALVOREX_AD_USER_FULL_FIELDS(X)                                                             \
  X("GivenName", GivenName, std::string)                                                            \
  X("Surname", Surname, std::string)                                                                \
  X("UserPrincipalName", UserPrincipalName, std::string)                                            \
  X("Enabled", Enabled, bool)                                                                       \
  X("SamAccountName", SamAccountName, std::string)                                                  \
  X("SID", SID, ADSidStruct)                                                                        \
  X("DistinguishedName", DistinguishedName, std::string)                                            \
  X("Name", Name, std::string)                                                                      \
  X("ObjectClass", ObjectClass, std::string)                                                        \
  X("ObjectGuid", ObjectGuid, std::string)                                                          \
  X("PropertyNames", PropertyNames, ADList<std::string>)                                            \
  X("AddedProperties", AddedProperties, ADList<JsonAny>)                                            \
  X("RemovedProperties", RemovedProperties, ADList<JsonAny>)                                        \
  X("ModifiedProperties", ModifiedProperties, ADList<JsonAny>)                                      \
  X("PropertyCount", PropertyCount, int64_t)                                                        \
  X("AccountExpirationDate", AccountExpirationDate, JsonAny)                                        \
  X("accountExpires", accountExpires, int64_t)                                                      \
  X("AccountLockoutTime", AccountLockoutTime, JsonAny)                                              \
  X("AccountNotDelegated", AccountNotDelegated, bool)                                               \
  X("AllowReversiblePasswordEncryption", AllowReversiblePasswordEncryption, bool)                   \
  X("AuthenticationPolicy", AuthenticationPolicy, ADList<JsonAny>)                                  \
  X("AuthenticationPolicySilo", AuthenticationPolicySilo, ADList<JsonAny>)                          \
  X("BadLogonCount", BadLogonCount, int64_t)                                                        \
  X("badPasswordTime", badPasswordTime, int64_t)                                                    \
  X("badPwdCount", badPwdCount, int64_t)                                                            \
  X("CannotChangePassword", CannotChangePassword, bool)                                             \
  X("CanonicalName", CanonicalName, std::string)                                                    \
  X("Certificates", Certificates, ADList<ADCertificateStruct>)                                      \
  X("City", City, std::string)                                                                      \
  X("CN", CN, std::string)                                                                          \
  X("codePage", codePage, int64_t)                                                                  \
  X("Company", Company, std::string)                                                                \
  X("CompoundIdentitySupported", CompoundIdentitySupported, ADList<JsonAny>)                        \
  X("Country", Country, JsonAny)                                                                    \
  X("countryCode", countryCode, int64_t)                                                            \
  X("Created", Created, std::string)                                                                \
  X("createTimeStamp", createTimeStamp, std::string)                                                \
  X("Deleted", Deleted, JsonAny)                                                                    \
  X("Department", Department, std::string)                                                          \
  X("Description", Description, JsonAny)                                                            \
  X("DisplayName", DisplayName, std::string)                                                        \
  X("Division", Division, JsonAny)                                                                  \
  X("DoesNotRequirePreAuth", DoesNotRequirePreAuth, bool)                                           \
  X("dSCorePropagationData", dSCorePropagationData, ADList<std::string>)                            \
  X("EmailAddress", EmailAddress, std::string)                                                      \
  X("EmployeeID", EmployeeID, JsonAny)                                                              \
  X("EmployeeNumber", EmployeeNumber, JsonAny)                                                      \
  X("extensionAttribute1", extensionAttribute1, std::string)                                        \
  X("extensionAttribute14", extensionAttribute14, std::string)                                      \
  X("extensionAttribute15", extensionAttribute15, std::string)                                      \
  X("Fax", Fax, JsonAny)                                                                            \
  X("HomeDirectory", HomeDirectory, JsonAny)                                                        \
  X("HomedirRequired", HomedirRequired, bool)                                                       \
  X("HomeDrive", HomeDrive, JsonAny)                                                                \
  X("homeMDB", homeMDB, std::string)                                                                \
  X("HomePage", HomePage, JsonAny)                                                                  \
  X("HomePhone", HomePhone, JsonAny)                                                                \
  X("Initials", Initials, JsonAny)                                                                  \
  X("instanceType", instanceType, int64_t)                                                          \
  X("ipPhone", ipPhone, std::string)                                                                \
  X("isDeleted", isDeleted, JsonAny)                                                                \
  X("KerberosEncryptionType", KerberosEncryptionType, ADList<JsonAny>)                              \
  X("l", l, std::string)                                                                            \
  X("LastBadPasswordAttempt", LastBadPasswordAttempt, std::string)                                  \
  X("LastKnownParent", LastKnownParent, JsonAny)                                                    \
  X("lastLogoff", lastLogoff, int64_t)                                                              \
  X("lastLogon", lastLogon, int64_t)                                                                \
  X("LastLogonDate", LastLogonDate, std::string)                                                    \
  X("lastLogonTimestamp", lastLogonTimestamp, int64_t)                                              \
  X("legacyExchangeDN", legacyExchangeDN, std::string)                                              \
  X("LockedOut", LockedOut, bool)                                                                   \
  X("logonCount", logonCount, int64_t)                                                              \
  X("logonHours", logonHours, ADList<int64_t>)                                                      \
  X("LogonWorkstations", LogonWorkstations, JsonAny)                                                \
  X("mail", mail, std::string)                                                                      \
  X("mailNickname", mailNickname, std::string)                                                      \
  X("Manager", Manager, JsonAny)                                                                    \
  X("mAPIRecipient", mAPIRecipient, bool)                                                           \
  X("mDBOverHardQuotaLimit", mDBOverHardQuotaLimit, int64_t)                                        \
  X("mDBOverQuotaLimit", mDBOverQuotaLimit, int64_t)                                                \
  X("mDBStorageQuota", mDBStorageQuota, int64_t)                                                    \
  X("mDBUseDefaults", mDBUseDefaults, bool)                                                         \
  X("MemberOf", MemberOf, ADList<std::string>)                                                      \
  X("MNSLogonAccount", MNSLogonAccount, bool)                                                       \
  X("mobile", mobile, std::string)                                                                  \
  X("MobilePhone", MobilePhone, std::string)                                                        \
  X("Modified", Modified, std::string)                                                              \
  X("modifyTimeStamp", modifyTimeStamp, std::string)                                                \
  X("mS-DS-ConsistencyGuid", mSDSConsistencyGuid, ADList<int64_t>)                                  \
  X("msDS-ExternalDirectoryObjectId", msDSExternalDirectoryObjectId, std::string)                   \
  X("msDS-User-Account-Control-Computed", msDSUserAccountControlComputed, int64_t)                  \
  X("msExchArchiveQuota", msExchArchiveQuota, int64_t)                                              \
  X("msExchArchiveWarnQuota", msExchArchiveWarnQuota, int64_t)                                      \
  X("msExchAuditAdmin", msExchAuditAdmin, int64_t)                                                  \
  X("msExchAuditDelegate", msExchAuditDelegate, int64_t)                                            \
  X("msExchAuditDelegateAdmin", msExchAuditDelegateAdmin, int64_t)                                  \
  X("msExchDisabledArchiveGUID", msExchDisabledArchiveGUID, ADList<int64_t>)                        \
  X("msExchELCMailboxFlags", msExchELCMailboxFlags, int64_t)                                        \
  X("msExchHomeServerName", msExchHomeServerName, std::string)                                      \
  X("msExchMailboxAuditEnable", msExchMailboxAuditEnable, bool)                                     \
  X("msExchMailboxAuditLastAdminAccess", msExchMailboxAuditLastAdminAccess, std::string)            \
  X("msExchMailboxAuditLogAgeLimit", msExchMailboxAuditLogAgeLimit, int64_t)                        \
  X("msExchMailboxGuid", msExchMailboxGuid, ADList<int64_t>)                                        \
  X("msExchMailboxSecurityDescriptor", msExchMailboxSecurityDescriptor, ADSecurityDescriptorStruct) \
  X("msExchMobileMailboxFlags", msExchMobileMailboxFlags, int64_t)                                  \
  X("msExchPoliciesIncluded", msExchPoliciesIncluded, ADList<std::string>)                          \
  X("msExchRBACPolicyLink", msExchRBACPolicyLink, std::string)                                      \
  X("msExchRecipientDisplayType", msExchRecipientDisplayType, int64_t)                              \
  X("msExchRecipientTypeDetails", msExchRecipientTypeDetails, int64_t)                              \
  X("msExchTextMessagingState", msExchTextMessagingState, ADList<int64_t>)                          \
  X("msExchUMDtmfMap", msExchUMDtmfMap, ADList<std::string>)                                        \
  X("msExchUserAccountControl", msExchUserAccountControl, int64_t)                                  \
  X("msExchUserCulture", msExchUserCulture, std::string)                                            \
  X("msExchVersion", msExchVersion, int64_t)                                                        \
  X("msExchWhenMailboxCreated", msExchWhenMailboxCreated, std::string)                              \
  X("msPKIAccountCredentials", msPKIAccountCredentials, ADList<std::string>)                        \
  X("msPKIDPAPIMasterKeys", msPKIDPAPIMasterKeys, ADList<std::string>)                              \
  X("msPKIRoamingTimeStamp", msPKIRoamingTimeStamp, ADList<int64_t>)                                \
  X("nTSecurityDescriptor", nTSecurityDescriptor, ADSecurityDescriptorStruct)                       \
  X("ObjectCategory", ObjectCategory, std::string)                                                  \
  X("objectSid", objectSid, ADSidStruct)                                                            \
  X("Office", Office, std::string)                                                                  \
  X("OfficePhone", OfficePhone, std::string)                                                        \
  X("Organization", Organization, JsonAny)                                                          \
  X("OtherName", OtherName, JsonAny)                                                                \
  X("PasswordExpired", PasswordExpired, bool)                                                       \
  X("PasswordLastSet", PasswordLastSet, std::string)                                                \
  X("PasswordNeverExpires", PasswordNeverExpires, bool)                                             \
  X("PasswordNotRequired", PasswordNotRequired, bool)                                               \
  X("physicalDeliveryOfficeName", physicalDeliveryOfficeName, std::string)                          \
  X("POBox", POBox, JsonAny)                                                                        \
  X("PostalCode", PostalCode, JsonAny)                                                              \
  X("PrimaryGroup", PrimaryGroup, std::string)                                                      \
  X("primaryGroupID", primaryGroupID, int64_t)                                                      \
  X("PrincipalsAllowedToDelegateToAccount", PrincipalsAllowedToDelegateToAccount, ADList<JsonAny>)  \
  X("ProfilePath", ProfilePath, JsonAny)                                                            \
  X("ProtectedFromAccidentalDeletion", ProtectedFromAccidentalDeletion, bool)                       \
  X("proxyAddresses", proxyAddresses, ADList<std::string>)                                          \
  X("pwdLastSet", pwdLastSet, int64_t)                                                              \
  X("sAMAccountType", sAMAccountType, int64_t)                                                      \
  X("ScriptPath", ScriptPath, JsonAny)                                                              \
  X("sDRightsEffective", sDRightsEffective, int64_t)                                                \
  X("ServicePrincipalNames", ServicePrincipalNames, ADList<JsonAny>)                                \
  X("showInAddressBook", showInAddressBook, ADList<std::string>)                                    \
  X("SIDHistory", SIDHistory, ADList<JsonAny>)                                                      \
  X("SmartcardLogonRequired", SmartcardLogonRequired, bool)                                         \
  X("sn", sn, std::string)                                                                          \
  X("State", State, JsonAny)                                                                        \
  X("StreetAddress", StreetAddress, JsonAny)                                                        \
  X("telephoneNumber", telephoneNumber, std::string)                                                \
  X("thumbnailPhoto", thumbnailPhoto, ADList<int64_t>)                                              \
  X("Title", Title, std::string)                                                                    \
  X("TrustedForDelegation", TrustedForDelegation, bool)                                             \
  X("TrustedToAuthForDelegation", TrustedToAuthForDelegation, bool)                                 \
  X("UseDESKeyOnly", UseDESKeyOnly, bool)                                                           \
  X("userAccountControl", userAccountControl, int64_t)                                              \
  X("userCertificate", userCertificate, ADList<ADList<int64_t>>)                                    \
  X("userParameters", userParameters, std::string)                                                  \
  X("uSNChanged", uSNChanged, int64_t)                                                              \
  X("uSNCreated", uSNCreated, int64_t)                                                              \
  X("whenChanged", whenChanged, std::string)                                                        \
  X("whenCreated", whenCreated, std::string)

struct GetADUserFullStruct {
  CALVOREX_AD_USER_FULL_FIELDS(CALVOREX_AD_MEMBER)
};
constexpr auto Describe(const GetADUserFullStruct*) {
  using Self = GetADUserFullStruct;
  return Json::Record("GetADUserFullStruct" CALVOREX_AD_USER_FULL_FIELDS(CALVOREX_AD_FIELD));
}

static_assert(decltype(Describe(static_cast<const ADTypeDescriptionStruct*>(nullptr)))::kSize == 72);
static_assert(decltype(Describe(static_cast<const GetADComputerFullStruct*>(nullptr)))::kSize == 95);
static_assert(decltype(Describe(static_cast<const GetADUserFullStruct*>(nullptr)))::kSize == 162);

#undef CALVOREX_AD_MEMBER
#undef CALVOREX_AD_FIELD

}  // namespace Calvorex
