// The directory read handlers against the stand-in host: the demo
// directory for whole answers, rules for the decoding edge cases.
#include <gtest/gtest.h>

#include "calvorexAD/ad_handlers.hpp"
#include "tests/support/standin_host_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::StandInHost;
using namespace std::string_literals;

Web::Request Post(std::map<std::string, std::string> params = {}, std::string body = "") {
  Web::Request req;
  req.method = "POST";
  req.params = std::move(params);
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  return req;
}

std::string Quoted(const std::string& s) {
  std::string out;
  Json::AppendQuoted(out, s);
  return out;
}

// Rules that print output for whichever command comes.
std::string Answer(const std::string& stdout_text) {
  return R"([{"match": "", "stdout": )" + Quoted(stdout_text) + "}]";
}

TEST(DirectoryReads, DemoDirectory) {
  StandInHost host("[]", StandInHost::DemoDirectory());
  auto exec = host.Exec();
  const std::string creds = R"({"adserver":"dc01.corp.example","aduser":"CORP\\admin","adpassword":"secret"})";

  auto r = GetAllGroup(exec)(Post({}, creds));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind(R"([{"name":"Domain Users","SamAccountName":"Domain Users","objectGUID":"5e9b0513-)", 0), 0u)
      << r.body;

  r = GetComputer(exec)(Post());
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"({"DistinguishedName":"CN=PC02,OU=Workstations,DC=corp,DC=example",)"
                        R"("DNSHostName":"pc02.corp.example","Enabled":true,"Name":"PC02","SamAccountName":"PC02$",)"
                        R"("UserPrincipalName":null,"ManagedBy":null})"),
            std::string::npos)
      << r.body;

  r = GetUser(exec)(Post());
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"({"SamAccountName":"svc-backup","GivenName":"","Surname":"",)"), std::string::npos);
  EXPECT_NE(r.body.find(R"("Surname":"O'Brien")"), std::string::npos);

  // One group: a bare object from the host, a one-element list in the reply;
  // no group: nothing from the host, an empty list.
  r = GetGroupMember(exec)(Post({{"sam", "asmith"}}, creds));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"([{"name":"Domain Users","SamAccountName":"Domain Users",)"
                    R"("objectGUID":"5e9b0513-0d3c-4a8e-8f21-7b6c5d4e0513"}])"
                    "\n");
  r = GetGroupMember(exec)(Post({{"sam", "svc-backup"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]\n");

  r = GetUserInfo(exec)(Post({{"sam", "jdoe"}}, creds));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind(R"({"GivenName":"John","Surname":"Doe","UserPrincipalName":"jdoe@corp.example",)", 0), 0u);
  EXPECT_NE(r.body.find(R"("SID":{"BinaryLength":28,"AccountDomainSid":{"BinaryLength":24,)"
                        R"("AccountDomainSid":"S-1-5-21-3623811015-3361044348-30300820",)"),
            std::string::npos);
  EXPECT_NE(r.body.find(R"("accountExpires":0,)"), std::string::npos);
  EXPECT_NE(r.body.find(R"("msExchMailboxSecurityDescriptor":{"AccessRightType":{"Module":"","Assembly":"",)"),
            std::string::npos);
  EXPECT_NE(r.body.find(R"("thumbnailPhoto":null,)"), std::string::npos);
  EXPECT_EQ(r.body.find(R"("msDS-LastSuccessfulInteractiveLogonTime":)"), std::string::npos);  // not a member
  const std::string last = R"(,"whenCreated":"/Date(1609459200000)/"})"
                           "\n";
  EXPECT_EQ(r.body.substr(r.body.size() - last.size()), last);

  r = GetComputerInfo(exec)(Post({{"cmpname", "SRV-FILE01"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("accountExpires":9223372036854775807,)"), std::string::npos);
  EXPECT_NE(r.body.find(R"("nTSecurityDescriptor":{"AccessRightType":{"Module":"System.DirectoryServices.dll",)"),
            std::string::npos);
  EXPECT_NE(r.body.find(R"("CompoundIdentitySupported":[false],)"), std::string::npos);
}

TEST(DirectoryReads, NotFoundAndFailures) {
  StandInHost host("[]", StandInHost::DemoDirectory());
  auto exec = host.Exec();
  const std::string wrong = R"({"aduser":"CORP\\admin","adpassword":"it's-wrong"})";
  struct Case {
    const char* label;
    Web::Handler handler;
    Web::Request req;
    int status;
    std::string message;
  } cases[] = {
      {"unknown user: nothing printed", GetUserInfo(exec), Post({{"sam", "nobody"}}), 404,
       "ERROR: User nobody not found ()"},
      {"unknown computer: the cmdlet fails", GetComputerInfo(exec), Post({{"cmpname", "PC99"}}), 500,
       "ERROR: Get-ADComputer command [Unable to execute powershell cmd [Get-ADComputer : Cannot find an object "
       "with identity: 'PC99' under: 'DC=corp,DC=example'.\r\nAt line:1 char:1\r\n+ Get-ADComputer -Identity "
       "'PC99' -Properties * | ConvertTo-Json\r\n"},
      {"rejected credentials, password masked", GetUser(exec), Post({}, wrong), 500,
       "ERROR: Get-ADUser command [Unable to execute powershell cmd [Get-ADUser : The server has rejected the "
       "client credentials.\r\nAt line:1 char:1\r\n+ Get-ADUser -Credential $(New-Object -TypeName "
       "System.Management.Automation.PSCredential -ArgumentList 'CORP\\admin',(ConvertTo-SecureString -String "
       "'*****' -AsPlainText -Force)) -Filter *"},
      {"unknown member of a membership", GetGroupMember(exec), Post({{"sam", "ghost"}}), 500,
       "ERROR: Get-ADPrincipalGroupMembership command [Unable to execute powershell cmd "
       "[Get-ADPrincipalGroupMembership : Cannot find an object with identity: 'ghost'"},
  };
  for (auto& c : cases) {
    auto r = c.handler(c.req);
    EXPECT_EQ(r.status, c.status) << c.label;
    std::string prefix = R"({"message":)" + Quoted(c.message);
    if (c.status == 500) prefix.pop_back();  // the message goes on
    EXPECT_EQ(r.body.rfind(prefix, 0), 0u) << c.label << "\n" << r.body;
    EXPECT_EQ(r.body.find("it's-wrong"), std::string::npos) << c.label;
    EXPECT_EQ(r.body.find("it''s-wrong"), std::string::npos) << c.label;
  }
}

TEST(DirectoryReads, Decoding) {
  struct Case {
    const char* label;
    Web::Handler (*route)(PsExec);
    std::map<std::string, std::string> params;
    std::string output;
    int status;
    std::string body;  // whole body without the newline, or the start of a 500 message
  } cases[] = {
      {"members in any letter case",
       GetUser,
       {},
       R"([{"samaccountname":"a","GIVENNAME":"b","extra":1}])",
       200,
       R"([{"SamAccountName":"a","GivenName":"b","Surname":"","UserPrincipalName":"","Enabled":false,)"
       R"("DistinguishedName":""}])"},
      {"later duplicate wins, bare object",
       GetAllGroup,
       {},
       "\r\n{\"Name\":\"x\",\"name\":\"y\"}\r\n",
       200,
       R"([{"name":"y","SamAccountName":"","objectGUID":""}])"},
      {"nulls leave empty values",
       GetUser,
       {},
       R"([{"GivenName":null,"Enabled":null},null])",
       200,
       R"([{"SamAccountName":"","GivenName":"","Surname":"","UserPrincipalName":"","Enabled":false,)"
       R"("DistinguishedName":""},{"SamAccountName":"","GivenName":"","Surname":"","UserPrincipalName":"",)"
       R"("Enabled":false,"DistinguishedName":""}])"},
      {"empty output", GetAllGroup, {}, "", 200, "[]"},
      {"blank output", GetAllGroup, {}, " \r\n", 200, "[]"},
      {"empty array", GetAllGroup, {}, "[]", 200, "[]"},
      {"any values pass through",
       GetComputer,
       {},
       R"({"UserPrincipalName":{"a":[1,"x<"],"b":true},"ManagedBy":null})",
       200,
       R"([{"DistinguishedName":"","DNSHostName":"","Enabled":false,"Name":"","SamAccountName":"",)"
       R"("UserPrincipalName":{"a":[1,"x\u003c"],"b":true},"ManagedBy":null}])"},
      {"text for a flag",
       GetUser,
       {},
       R"([{"Enabled":"yes"}])",
       500,
       R"(ERROR: Unable to parse json - ([{"Enabled":"yes"}]) [expected boolean for Enabled in GetADUserSmallStruct, )"
       R"(found string at offset 17])"},
      {"object for a text", GetAllGroup, {}, R"([{"SamAccountName":{}}])", 500, "ERROR: Unable to parse json - ("},
      {"array elements must be objects", GetAllGroup, {}, R"(["x"])", 500, "ERROR: Unable to parse json - ("},
      {"not JSON",
       GetUser,
       {},
       "WARNING: something\r\n",
       500,
       "ERROR: Unable to parse json - (WARNING: something\r\n) [expected a JSON value, found 'W' at offset 1]"},
      {"text after the JSON", GetAllGroup, {}, "[] x", 500, "ERROR: Unable to parse json - ([] x)"},
      {"fraction for an integer",
       GetComputerInfo,
       {{"cmpname", "PC"}},
       R"({"PropertyCount":1.5})",
       500,
       R"(ERROR: Unable to parse json - ({"PropertyCount":1.5}) [expected integer for PropertyCount in )"
       R"(GetADComputerFullStruct, found number 1.5 at offset 20])"},
      {"integer beyond 64 bits",
       GetComputerInfo,
       {{"cmpname", "PC"}},
       R"({"uSNChanged":9223372036854775808})",
       500,
       "ERROR: Unable to parse json - ("},
      {"array for the single record",
       GetComputerInfo,
       {{"cmpname", "PC"}},
       R"([{"Name":"PC"}])",
       500,
       "ERROR: Unable to parse json - ("},
      {"not-found text on the output",
       GetComputerInfo,
       {{"cmpname", "PC9"}},
       "Get-ADComputer : Cannot find an object with identity",
       404,
       "ERROR: Computer PC9 not found ()"},
      {"blank output of one computer",
       GetComputerInfo,
       {{"cmpname", "PC9"}},
       "\r\n",
       404,
       "ERROR: Computer PC9 not found ()"},
  };
  for (const auto& c : cases) {
    StandInHost host(Answer(c.output));
    auto r = c.route(host.Exec())(Post(c.params));
    EXPECT_EQ(r.status, c.status) << c.label;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body + "\n") << c.label;
    } else {
      std::string prefix = R"({"message":)" + Quoted(c.body);
      if (c.status == 500) prefix.pop_back();
      EXPECT_EQ(r.body.rfind(prefix, 0), 0u) << c.label << "\n" << r.body;
    }
  }
}

TEST(DirectoryReads, FullRecordAbsentMembers) {
  StandInHost host(Answer(R"({"Name":"PC","PropertyNames":[],"userCertificate":[[1,2],null],)"
                          R"("CompoundIdentitySupported":[true,false],"Certificates":[{"Handle":7,"issuer":"CA"}]})"));
  auto r = GetComputerInfo(host.Exec())(Post({{"cmpname", "PC"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  for (const char* part : {
           R"({"DNSHostName":"","UserPrincipalName":null,"Enabled":false,"SamAccountName":"",)"
           R"("SID":{"BinaryLength":0,"AccountDomainSid":{"BinaryLength":0,"AccountDomainSid":"","Value":""},)"
           R"("Value":""},"DistinguishedName":"","Name":"PC",)",
           R"("PropertyNames":[],"AddedProperties":null,)",
           R"("Certificates":[{"Handle":7,"Issuer":"CA","Subject":""}],)",
           R"("CompoundIdentitySupported":[true,false],)",
           R"("userCertificate":[[1,2],null],)",
           R"("nTSecurityDescriptor":{"AccessRightType":{"Module":"","Assembly":"","TypeHandle":"",)"
           R"("DeclaringMethod":null,)",
       }) {
    EXPECT_NE(r.body.find(part), std::string::npos) << part;
  }
}

TEST(DirectoryReads, RequestValuesReachTheHostAsOneLiteral) {
  StandInHost host;
  const std::string sam =
      "a'b\xE2\x80\x98"
      "c$(calc);`n\"x y"s;
  const std::string body = R"({"adserver":"dc'01;","aduser":"O'Brien","adpassword":"p$w"})";
  auto r = GetUserInfo(host.Exec())(Post({{"sam", sam}}, body));
  EXPECT_EQ(r.status, 404);
  r = GetGroupMember(host.Exec())(Post({{"sam", "x"}}));
  EXPECT_EQ(r.status, 200);
  r = GetComputerInfo(host.Exec())(Post({{"cmpname", "PC01"}}, R"({"aduser":"u"})"));
  EXPECT_EQ(r.status, 404);
  const std::string cred =
      " -Credential $(New-Object -TypeName System.Management.Automation.PSCredential -ArgumentList 'O''Brien',"
      "(ConvertTo-SecureString -String 'p$w' -AsPlainText -Force))";
  EXPECT_EQ(host.Commands(),
            (std::vector<std::string>{
                "Get-ADUser -Server 'dc''01;'" + cred +
                    " -Filter {SamAccountName -eq 'a''b\xE2\x80\x98\xE2\x80\x98"
                    "c$(calc);`n\"x y'} -Properties * | ConvertTo-Json"s,
                "Get-ADPrincipalGroupMembership -Identity 'x' | Select-Object Name,SamAccountName,objectGUID | "
                "ConvertTo-Json",
                "Get-ADComputer -Identity 'PC01' -Properties * | ConvertTo-Json",
            }));
}

TEST(DirectoryReads, ListCommands) {
  StandInHost host;
  std::string body = R"({"adserver":"dc01"})";
  GetComputer(host.Exec())(Post({}, body));
  GetUser(host.Exec())(Post({}, body));
  GetAllGroup(host.Exec())(Post());
  EXPECT_EQ(host.Commands(),
            (std::vector<std::string>{
                "Get-ADComputer -Server 'dc01' -Filter * | Select-Object DistinguishedName,DNSHostName,Enabled,Name,"
                "SamAccountName,UserPrincipalName,ManagedBy | ConvertTo-Json",
                "Get-ADUser -Server 'dc01' -Filter * | Select-Object DistinguishedName,GivenName,Surname,"
                "UserPrincipalName,Enabled,SamAccountName | ConvertTo-Json",
                "Get-ADGroup -Filter * | Select-Object Name,SamAccountName,objectGUID | ConvertTo-Json",
            }));
}

}  // namespace
}  // namespace Calvorex
