#include "docs/api_operations.hpp"

namespace Calvorex::Docs {
namespace {

const DocParam kConn{"conn", "body", nullptr, "directory server and credentials"};
DocParam PathParam(const char* name, const char* description) { return {name, "path", "string", description}; }

DocResponse Ok(const char* schema, bool array = false) { return {200, "OK", schema, array}; }
DocResponse Msg(int status, const char* description) { return {status, description, "OutputMessage", false}; }

}  // namespace

const std::vector<DocOperation>& ApiOperations() {
  static const DocParam cmpname = PathParam("cmpname", "computer name");
  static const DocParam sam = PathParam("sam", "user account name (sAMAccountName)");
  static const DocParam grp = PathParam("grp", "group name");
  static const DocParam item = PathParam("item", "item");
  static const std::vector<DocOperation> ops = {
      {"/ad/computer", "post", "List the directory computers", "Lists the Active Directory computers.",
       {kConn}, {Ok("GetADComputerSmallStruct", true), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/ad/computer/{cmpname}", "post", "Read one directory computer", "Reads one Active Directory computer.",
       {cmpname, kConn},
       {Ok("GetADComputerFullStruct"), Msg(404, "Not Found"), Msg(406, "Not Acceptable"),
        Msg(500, "Internal Server Error")}},
      {"/ad/group", "post", "List the directory groups", "Lists the Active Directory groups.",
       {kConn}, {Ok("GetADGroupStruct", true), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/ad/group/{grp}/addmember/{sam}", "post", "Add a group member", "Adds a user to a directory group.",
       {sam, grp, kConn}, {Msg(200, "OK"), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/ad/group/{grp}/delmember/{sam}", "post", "Remove a group member", "Removes a user from a directory group.",
       {sam, grp, kConn}, {Msg(200, "OK"), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/ad/user", "post", "List the directory users", "Lists the Active Directory users.",
       {{"cmpname", "path", "integer", "computer name"}, kConn},
       {Ok("GetADUserSmallStruct", true), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/ad/user/{sam}", "post", "Read one directory user", "Reads one Active Directory user.",
       {sam, kConn},
       {Ok("GetADUserFullStruct"), Msg(404, "Not Found"), Msg(406, "Not Acceptable"),
        Msg(500, "Internal Server Error")}},
      {"/ad/user/{sam}/forcepassword", "post", "Force a password",
       "Sets a user's password and requires a change at the next logon.",
       {sam, kConn}, {Msg(200, "OK"), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/ad/user/{sam}/groupmember", "post", "List a user's groups", "Lists the groups a user belongs to.",
       {sam, kConn}, {Ok("GetADGroupStruct", true), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/ad/user/{sam}/resetpassword", "post", "Reset a password", "Sets a user's password.",
       {sam, kConn}, {Msg(200, "OK"), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/ad/user/{sam}/unlock", "post", "Unlock an account", "Unlocks a locked directory account.",
       {sam, kConn}, {Msg(200, "OK"), Msg(406, "Not Acceptable"), Msg(500, "Internal Server Error")}},
      {"/agentstatus", "get", "Agent self-test", "Checks the agent and what it depends on (manager server).",
       {}, {Msg(200, "OK"), Msg(424, "Failed Dependency"), Msg(500, "Internal Server Error")}},
      {"/ls/InfoSpeedTest", "get", "Speed tests", "Lists the last speed test of each asset.",
       {}, {Ok("SpeedTestStruct", true), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/SoftwareAllInfo", "get", "Installed software", "Lists the installed software of every asset.",
       {}, {Ok("SoftwareAllInfoStruct", true), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/SpeedTestAllInfo", "get", "All speed tests", "Lists every speed test value.",
       {}, {Ok("SpeedTestValueStruct", true), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/asset", "get", "List the assets", "Lists every asset of the inventory.",
       {}, {Ok("LsAllAssetStruct", true), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/asset/{item}", "get", "Read one asset by id", "Reads one asset whole, by its id.",
       {item}, {Ok("LsAssetFullStruct"), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/assetdetail", "get", "List the assets with details", "Lists every asset with its sub-records.",
       {}, {Ok("LsAllAssetDetailStruct", true), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/assetname/{item}", "get", "Read one asset by name", "Reads one asset whole, by its name.",
       {item}, {Ok("LsAssetFullStruct"), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/sameSerialNum", "get", "Assets sharing a serial number", "Lists the assets that share a serial number.",
       {}, {Ok("LsSameSerialNumberScruct", true), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/user", "get", "List the users", "Lists the users with the PCs they log on to.",
       {}, {Ok("LsUserSmallStruct", true), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/user/{item}", "get", "Read one user", "Reads one user with the full records of their PCs.",
       {item}, {Ok("LsUserFullStruct"), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/ls/verifyAntivirus", "get", "Antivirus products", "Lists the antivirus products of an asset.",
       {item},
       {Ok("LSVerifyAntivirusStruct", true), Msg(400, "Bad Request"), Msg(404, "Not Found"),
        Msg(500, "Internal Server Error")}},
      {"/lsstats", "get", "Scan statistics", "Asset counts, scan errors and the licence state (manager server).",
       {item}, {Ok("monitoraggioStruct", true), Msg(404, "Not Found"), Msg(500, "Internal Server Error")}},
      {"/lsversion", "get", "Inventory product version", "The inventory product's version (manager server).",
       {}, {Msg(200, "OK"), Msg(500, "Internal Server Error")}},
      {"/rc/preflight/{item}", "get", "Remote-control preflight",
       "Runs the checks a session start depends on (name, echo, file share and VNC ports, setup program, "
       "run-as tool, free local port) side by side within 3 s, and reports each; nothing is installed or changed.",
       {item}, {Ok("PreflightReply"), Msg(406, "Not Acceptable")}},
      {"/rc/reachability/{item}", "get", "Reachability of a PC", "Tells whether a PC answers.",
       {item}, {Msg(200, "OK"), Msg(404, "Not Found"), Msg(406, "Not Acceptable")}},
      {"/rc/start/{item}", "post", "Start a remote-control session",
       "Installs the VNC server on a PC if needed and forwards a local port to it.",
       {item, kConn},
       {Ok("InfoNatStruct"), Msg(400, "Bad Request"), Msg(406, "Not Acceptable"), Msg(424, "Failed Dependency"),
        Msg(500, "Internal Server Error")}},
      {"/rc/state", "get", "Remote-control sessions", "Lists the forwarding sessions.",
       {}, {Ok("InfoNatStruct", true)}},
      {"/rc/state/{item}", "get", "Remote-control sessions of a PC", "Lists the forwarding sessions of one PC.",
       {item},
       {Ok("InfoNatStruct", true), {404, "Not Found", "InfoNatStruct", true},
        {406, "Not Acceptable", "InfoNatStruct", true}}},
      {"/rc/stop/{item}", "post", "Stop a remote-control session",
       "Ends the forwarding of a PC and removes the VNC server.",
       {item, kConn},
       {Ok("InfoNatStruct"), Msg(400, "Bad Request"), Msg(404, "Not Found"), Msg(406, "Not Acceptable"),
        Msg(500, "Internal Server Error")}},
  };
  return ops;
}

}  // namespace Calvorex::Docs
