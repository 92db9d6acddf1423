/*
 * Writes the paths and tags sections of a Swagger 2.0 description from a table kept by hand.
 * WritePaths groups the entries of ApiOperations by path and passes each to WriteOperation, which
 * adds the parameters and responses. Path parameters are not listed in the table but read from the
 * braces in the path. All writers append to the caller's Json::Writer, so each must be called
 * where a JSON value is expected and must close what it opens. Nothing here compares the table
 * with the registered routes, so a changed route needs its entry changed too.
 */
#include "docs/api_operations.hpp"

#include <algorithm>
#include <string>

#include "json/writer.hpp"

namespace Calvorex::Docs {
namespace {

// Has to match the names under which the definitions section lists the records, or the references
// lead nowhere.
constexpr const char* kDefinitionPrefix = "#/definitions/Calvorex.";
// Shared by the remote-control entries, whose {item} is a PC and not an asset id or a user name.
constexpr const char* kPc = "PC name or address";

// The schema is a bare record name without the prefix; WriteRef adds that. With array set, the
// body is described as a list of that record.
DocResponse Ok(const char* schema, bool array = false) { return {200, "OK", schema, array}; }
DocResponse List(const char* schema) { return Ok(schema, true); }
// Serves successes as well as errors: actions that return no record use Msg(200, "OK"). An error
// reply with another body is written out in the table, as /rc/state/{item} does for its 404 and
// 406, which carry a list of InfoNatStruct.
DocResponse Msg(int status, const char* description) { return {status, description, "OutputMessage", false}; }
DocResponse NotFound() { return Msg(404, "Not Found"); }
DocResponse NotAcceptable() { return Msg(406, "Not Acceptable"); }
DocResponse ServerError() { return Msg(500, "Internal Server Error"); }

// Takes the place of a whole schema value. "InfoNatStruct" becomes {"$ref":
// "#/definitions/Calvorex.InfoNatStruct"}. The name is not checked here, so a misspelt one still
// gives valid JSON with a dead reference.
void WriteRef(Json::Writer& w, const char* schema) {
  w.BeginObject();
  w.Key("$ref");
  w.String(std::string(kDefinitionPrefix) + schema);
  w.EndObject();
}

// Emits one array in the order path, query, body. An operation with none of these gets an empty
// array.
void WriteParameters(Json::Writer& w, const DocOperation& op) {
  w.BeginArray();
  for (std::string_view name : PathParamNames(op.path)) {
    const char* description = PathParamDescription(op, name);
    w.BeginObject();
    w.Key("type");
    w.String("string");
    w.Key("description");
    // The lookup returns null for a name it does not know and for an {item} the entry leaves
    // undescribed; both become an empty text, so a null pointer never reaches the writer.
    w.String(description ? description : "");
    w.Key("name");
    w.String(name);
    w.Key("in");
    w.String("path");
    w.Key("required");
    // Swagger 2.0 demands true for parameters in the path, while the query parameters below are
    // written as optional.
    w.Bool(true);
    w.EndObject();
  }
  for (const DocQueryParam& q : op.query) {
    w.BeginObject();
    w.Key("type");
    w.String("string");
    w.Key("description");
    w.String(q.description);
    w.Key("name");
    w.String(q.name);
    w.Key("in");
    w.String("query");
    w.Key("required");
    w.Bool(false);
    w.EndObject();
  }
  // The string_view makes this a comparison of text, and it is case-sensitive: an entry with
  // "POST" would lose its body parameter. Each post entry gets the same GetInput body, so a POST
  // route with another input needs a distinction here.
  if (std::string_view(op.method) == "post") {
    w.BeginObject();
    w.Key("description");
    w.String("directory server and credentials; for remote control, the port to forward and the local address");
    w.Key("name");
    w.String("conn");
    w.Key("in");
    w.String("body");
    w.Key("required");
    w.Bool(true);
    w.Key("schema");
    WriteRef(w, "GetInput");
    w.EndObject();
  }
  w.EndArray();
}

// Writes the object that stands under a method key; the caller has already written that key.
void WriteOperation(Json::Writer& w, const DocOperation& op) {
  w.BeginObject();
  w.Key("security");
  w.BeginArray();
  w.BeginObject();
  w.Key("Bearer");
  // This is the scope list of the security requirement, which Swagger 2.0 leaves empty for schemes
  // other than oauth2.
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  w.EndArray();
  w.Key("description");
  w.String(op.description);
  // Both keys take the same one-element list, for get operations too.
  for (const char* key : {"consumes", "produces"}) {
    w.Key(key);
    w.BeginArray();
    w.String("application/json");
    w.EndArray();
  }
  w.Key("tags");
  w.BeginArray();
  w.String(op.tag);
  w.EndArray();
  w.Key("summary");
  w.String(op.summary);
  w.Key("parameters");
  WriteParameters(w, op);
  w.Key("responses");
  w.BeginObject();
  for (const DocResponse& r : op.responses) {
    // JSON keys are strings, so 404 is written as "404". Two responses with the same status in one
    // entry would produce a duplicate key.
    w.Key(std::to_string(r.status));
    w.BeginObject();
    w.Key("description");
    w.String(r.description);
    w.Key("schema");
    // A list has no definition of its own. List("LsUserSmallStruct") is written as type "array"
    // whose items refer to the LsUserSmallStruct record.
    if (r.array) {
      w.BeginObject();
      w.Key("type");
      w.String("array");
      w.Key("items");
      WriteRef(w, r.schema);
      w.EndObject();
    } else {
      WriteRef(w, r.schema);
    }
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
}

}  // namespace

// One entry per operation: method, path, tag, summary, description,
// responses, then what {item} names and the query parameters where the
// route has them.
const std::vector<DocOperation>& ApiOperations() {
  // clang-format off
  static const std::vector<DocOperation> ops = {
      {"post", "/ad/computer", kTagDirectory, "List the directory computers", "Lists the Active Directory computers.",
       {List("GetADComputerSmallStruct"), NotAcceptable(), ServerError()}},
      {"post", "/ad/computer/{cmpname}", kTagDirectory, "Read one directory computer",
       "Reads one Active Directory computer.",
       {Ok("GetADComputerFullStruct"), NotFound(), NotAcceptable(), ServerError()}},
      {"post", "/ad/group", kTagDirectory, "List the directory groups", "Lists the Active Directory groups.",
       {List("GetADGroupStruct"), NotAcceptable(), ServerError()}},
      {"post", "/ad/group/{grp}/addmember/{sam}", kTagDirectory, "Add a group member",
       "Adds a user to a directory group.", {Msg(200, "OK"), NotAcceptable(), ServerError()}},
      {"post", "/ad/group/{grp}/delmember/{sam}", kTagDirectory, "Remove a group member",
       "Removes a user from a directory group.", {Msg(200, "OK"), NotAcceptable(), ServerError()}},
      {"post", "/ad/user", kTagDirectory, "List the directory users", "Lists the Active Directory users.",
       {List("GetADUserSmallStruct"), NotAcceptable(), ServerError()}},
      {"post", "/ad/user/{sam}", kTagDirectory, "Read one directory user", "Reads one Active Directory user.",
       {Ok("GetADUserFullStruct"), NotFound(), NotAcceptable(), ServerError()}},
      {"post", "/ad/user/{sam}/forcepassword", kTagDirectory, "Force a password",
       "Sets a user's password and requires a change at the next logon.",
       {Msg(200, "OK"), NotAcceptable(), ServerError()}},
      {"post", "/ad/user/{sam}/groupmember", kTagDirectory, "List a user's groups",
       "Lists the groups a user belongs to.", {List("GetADGroupStruct"), NotAcceptable(), ServerError()}},
      {"post", "/ad/user/{sam}/resetpassword", kTagDirectory, "Reset a password", "Sets a user's password.",
       {Msg(200, "OK"), NotAcceptable(), ServerError()}},
      {"post", "/ad/user/{sam}/unlock", kTagDirectory, "Unlock an account", "Unlocks a locked directory account.",
       {Msg(200, "OK"), NotAcceptable(), ServerError()}},
      {"get", "/agentstatus", kTagMonitoring, "Agent self-test",
       "Checks the agent and what it depends on."
       " Served by the manager server at its root (plain HTTP, basic authentication).",
       {Msg(200, "OK"), Msg(424, "Failed Dependency"), ServerError()}},
      {"get", "/ls/InfoSpeedTest", kTagInventory, "Speed tests", "Lists the last speed test of each asset.",
       {List("SpeedTestStruct"), NotFound(), ServerError()}},
      {"get", "/ls/SoftwareAllInfo", kTagInventory, "Installed software",
       "Lists the installed software of every asset.", {List("SoftwareAllInfoStruct"), NotFound(), ServerError()}},
      {"get", "/ls/SpeedTestAllInfo", kTagInventory, "All speed tests", "Lists every speed test value.",
       {List("SpeedTestValueStruct"), NotFound(), ServerError()}},
      {"get", "/ls/asset", kTagInventory, "List the assets", "Lists every asset of the inventory.",
       {List("LsAllAssetStruct"), NotFound(), ServerError()}},
      {"get", "/ls/asset/{item}", kTagInventory, "Read one asset by id", "Reads one asset whole, by its id.",
       {Ok("LsAssetFullStruct"), NotFound(), ServerError()}, "asset id"},
      {"get", "/ls/assetdetail", kTagInventory, "List the assets with details",
       "Lists every asset with its sub-records.", {List("LsAllAssetDetailStruct"), NotFound(), ServerError()}},
      {"get", "/ls/assetname/{item}", kTagInventory, "Read one asset by name", "Reads one asset whole, by its name.",
       {Ok("LsAssetFullStruct"), NotFound(), ServerError()}, "asset name"},
      {"get", "/ls/sameSerialNum", kTagInventory, "Assets sharing a serial number",
       "Lists the assets that share a serial number.", {List("LsSameSerialNumberScruct"), NotFound(), ServerError()}},
      {"get", "/ls/user", kTagInventory, "List the users", "Lists the users with the PCs they log on to.",
       {List("LsUserSmallStruct"), NotFound(), ServerError()}},
      {"get", "/ls/user/{item}", kTagInventory, "Read one user", "Reads one user with the full records of their PCs.",
       {Ok("LsUserFullStruct"), NotFound(), ServerError()}, "user name"},
      {"get", "/ls/verifyAntivirus/{item}", kTagInventory, "Antivirus state",
       "Lists the PCs with their user and how many of their antivirus products are active, or not active.",
       {List("LSVerifyAntivirusStruct"), Msg(400, "Bad Request"), NotFound(), ServerError()},
       "\"1\": count the active products, \"0\": the products not active"},
      {"get", "/lsstats", kTagMonitoring, "Scan statistics",
       "Asset counts, scan errors and the licence state."
       " Served by the manager server at its root (plain HTTP, basic authentication).",
       {Ok("monitoraggioStruct"), NotFound(), ServerError()}, nullptr,
       {{"item", "highest acceptable share of assets with scan errors, in percent"}}},
      {"get", "/lsversion", kTagMonitoring, "Inventory product version",
       "The inventory product's version."
       " Served by the manager server at its root (plain HTTP, basic authentication).",
       {Msg(200, "OK"), ServerError()}},
      {"get", "/rc/reachability/{item}", kTagRemoteControl, "Reachability of a PC", "Tells whether a PC answers.",
       {Msg(200, "OK"), NotFound(), NotAcceptable()}, kPc},
      {"post", "/rc/start/{item}", kTagRemoteControl, "Start a remote-control session",
       "Installs the VNC server on a PC if needed and forwards a local port to it.",
       {Ok("InfoNatStruct"), Msg(400, "Bad Request"), NotAcceptable(), Msg(424, "Failed Dependency"), ServerError()},
       kPc},
      {"get", "/rc/state", kTagRemoteControl, "Remote-control sessions", "Lists the forwarding sessions.",
       {List("InfoNatStruct")}},
      {"get", "/rc/state/{item}", kTagRemoteControl, "Remote-control sessions of a PC",
       "Lists the forwarding sessions of one PC.",
       {List("InfoNatStruct"), {404, "Not Found", "InfoNatStruct", true},
        {406, "Not Acceptable", "InfoNatStruct", true}},
       kPc},
      {"post", "/rc/stop/{item}", kTagRemoteControl, "Stop a remote-control session",
       "Ends the forwarding of a PC and removes the VNC server.",
       {Ok("InfoNatStruct"), Msg(400, "Bad Request"), NotFound(), NotAcceptable(), ServerError()}, kPc},
  };
  // clang-format on
  return ops;
}

// Returns the names between braces, in path order. The views point into the text behind path, so
// that text must outlive the result; the table's paths do, being static. For
// "/ad/group/{grp}/addmember/{sam}" the first brace pair is at 10 and 14, which gives substr(11,
// 3), "grp"; the search resumes at 15 and finds "sam" between 26 and 30.
std::vector<std::string_view> PathParamNames(std::string_view path) {
  std::vector<std::string_view> names;
  size_t pos = 0;
  while ((pos = path.find('{', pos)) != std::string_view::npos) {
    size_t end = path.find('}', pos);
    // A brace that is never closed ends the scan; the names found before it are kept.
    if (end == std::string_view::npos) break;
    names.push_back(path.substr(pos + 1, end - pos - 1));
    // Moves past the closing brace. If the path ends there, pos equals its length and find returns
    // npos, which ends the loop.
    pos = end + 1;
  }
  return names;
}

// Only {item} changes its meaning from route to route (an asset id, a user name, a PC), so its
// text comes from the entry, and may be null. The other names mean the same everywhere and are
// fixed here; a new placeholder name needs a line here or it is described by an empty text.
const char* PathParamDescription(const DocOperation& op, std::string_view name) {
  if (name == "item") return op.item;
  if (name == "cmpname") return "computer name";
  if (name == "sam") return "user account name (sAMAccountName)";
  if (name == "grp") return "group name";
  return nullptr;
}

// Writes one object keyed by path. A JSON object should not repeat a key, so operations that share
// a path, such as a get and a post, must be collected under one key even when they are apart in
// the table.
void WritePaths(Json::Writer& w) {
  const std::vector<DocOperation>& ops = ApiOperations();
  // Paths in the order of their first operation; each path's operations together.
  std::vector<std::string_view> paths;
  for (const DocOperation& op : ops) {
    // Compares text, not pointers, since paths holds string_views. The linear search keeps the
    // table's order, which a set would lose.
    if (std::find(paths.begin(), paths.end(), op.path) == paths.end()) paths.push_back(op.path);
  }
  w.BeginObject();
  for (std::string_view path : paths) {
    w.Key(path);
    w.BeginObject();
    for (const DocOperation& op : ops) {
      // The whole table is scanned again for each path, which finds matching operations wherever
      // they stand; the cost is quadratic but the table is short.
      if (op.path != path) continue;
      // The method is used as the key unchanged, so the table has to spell it in lower case, as
      // Swagger does.
      w.Key(op.method);
      WriteOperation(w, op);
    }
    w.EndObject();
  }
  w.EndObject();
}

// Writes the tag list in the order of the rows. The names are the same constants the operations
// use, so a tag and its description cannot drift apart in spelling; a new tag constant needs a row
// here to be described.
void WriteTags(Json::Writer& w) {
  static constexpr struct {
    const char* name;
    const char* description;
  } kTags[] = {
      {kTagDirectory, "Active Directory reads and account actions, run through PowerShell"},
      {kTagInventory, "Assets, users and reports of the inventory database"},
      {kTagRemoteControl, "VNC remote-control sessions: installation, port forwarding and state"},
      {kTagMonitoring, "Agent self-test, inventory version and scan statistics (manager server)"},
  };
  w.BeginArray();
  for (const auto& t : kTags) {
    w.BeginObject();
    w.Key("name");
    w.String(t.name);
    w.Key("description");
    w.String(t.description);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace Calvorex::Docs
