// kvreg: reads and writes the registry store of a system root from the shell, and lists its error log.
//
//   kvreg [--root DIR] query  KEY [/v NAME | /ve] [/s]
//   kvreg [--root DIR] add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEPARATOR] [/f]
//   kvreg [--root DIR] delete KEY [/v NAME | /ve | /va] [/f]
//   kvreg [--root DIR] errlog [/clear]
//
// KEY begins with HKLM, HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER. The root is DIR, else the one
// in force (KORVANTA_ROOT and its defaults). Exit code 0 on success, 1 on any failure.
#include "regstore.h"
#include "sysroot.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kvplat {
namespace {

// The usage line of each verb, then what the arguments mean.
struct Verb {
  const char* name;  // folded, as FoldRegName gives it
  const char* usage;
};
// Usage prints the verbs in this order; Run treats any verb other than ERRLOG, ADD and DELETE as a
// query.
constexpr Verb kVerbs[] = {
    {"QUERY", "  kvreg [--root DIR] query  KEY [/v NAME | /ve] [/s]\n"},
    {"ADD", "  kvreg [--root DIR] add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEPARATOR] [/f]\n"},
    {"DELETE", "  kvreg [--root DIR] delete KEY [/v NAME | /ve | /va] [/f]\n"},
    {"ERRLOG", "  kvreg [--root DIR] errlog [/clear]\n"},
};
constexpr const char* kUsageNotes =
    "KEY: HKLM\\... or HKCU\\... (also HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER).\n"
    "TYPE: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE.\n"
    "DATA: numbers in decimal or 0x hex; REG_BINARY and REG_NONE as hex digits; REG_MULTI_SZ strings\n"
    "      separated by \\0 or by the /s separator.\n";

// Linear search over kVerbs; null for an unknown command, which makes Usage print every verb.
const Verb* FindVerb(const std::string& folded) {
  for (const Verb& verb : kVerbs)
    if (folded == verb.name) return &verb;
  return nullptr;
}

// The usage of one verb, or of every verb when verb is null.
std::string Usage(const Verb* verb) {
  std::string text = "Usage:\n";
  for (const Verb& each : kVerbs)
    if (!verb || verb == &each) text += each.usage;
  return text + kUsageNotes;
}

// Filled by Parse; the optional fields stay empty when their switch was not given, which is how
// /ve (an empty name) is told apart from naming no value at all.
struct Options {
  std::string command;
  std::string key;
  std::optional<std::string> valueName;  // /v NAME, or "" for /ve
  bool allValues = false;                // /va
  bool recurse = false;                  // /s with query
  std::optional<std::string> type;       // /t
  std::optional<std::string> data;       // /d
  std::optional<std::string> separator;  // /s with add
  bool force = false;                    // /f
  bool clear = false;                    // /clear
  std::optional<std::string> root;       // --root
};

int Fail(const std::string& message) {
  std::cerr << "ERROR: " << message << "\n";
  return 1;
}

// Accepts both / and - as the prefix and passes the rest and the expected name through FoldRegName
// before comparing; a lone "/" or "-" never matches.
bool IsSwitch(const std::string& arg, const char* name) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return FoldRegName(arg.substr(1)) == FoldRegName(name);
}

// Parses the command line; an error text on failure.
std::optional<std::string> Parse(int argc, char** argv, Options& options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the following argument as this switch's operand by advancing i, so that operand is
    // never read as a switch or positional; nullopt when the switch is last.
    auto next = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)what;
      return std::string(argv[++i]);
    };
    if (arg == "--root") {
      options.root = next("--root");
      if (!options.root) return "--root needs a folder";
    } else if (IsSwitch(arg, "v")) {
      // /v and /ve both fill valueName, so a second one is refused rather than silently replacing
      // the first.
      if (options.valueName) return "give only one of /v and /ve";
      options.valueName = next("/v");
      if (!options.valueName) return "/v needs a value name";
    } else if (IsSwitch(arg, "ve")) {
      if (options.valueName) return "give only one of /v and /ve";
      options.valueName = "";
    } else if (IsSwitch(arg, "va")) {
      options.allValues = true;
    } else if (IsSwitch(arg, "t")) {
      options.type = next("/t");
      if (!options.type) return "/t needs a type";
    } else if (IsSwitch(arg, "d")) {
      options.data = next("/d");
      if (!options.data) return "/d needs data";
    } else if (IsSwitch(arg, "s")) {
      // /s recurses in a query and names the separator of REG_MULTI_SZ data in an add.
      if (!positional.empty() && FoldRegName(positional[0]) == "ADD") {
        options.separator = next("/s");
        // An empty separator is refused because EncodeData's find of an empty string would match
        // at the same start position again and again.
        if (!options.separator || options.separator->empty()) return "/s needs a separator";
      } else {
        options.recurse = true;
      }
    } else if (IsSwitch(arg, "f")) {
      options.force = true;
    } else if (IsSwitch(arg, "clear")) {
      options.clear = true;
    } else if (arg == "-h" || arg == "--help" || arg == "/?") {
      // An empty error text tells Run to print the full usage and exit with 0.
      return "";
    } else if (arg.size() > 1 && arg[0] == '/' && arg.find('\\') == std::string::npos) {
      return "unknown switch " + arg;
    } else {
      positional.push_back(arg);
      if (positional.size() == 1) options.command = FoldRegName(arg);  // for the usage of a later error
    }
  }
  if (positional.empty()) return "no command given";
  if (!FindVerb(options.command)) return "unknown command '" + positional[0] + "'";
  // ERRLOG wants only the verb; every other verb wants the verb plus exactly one key, e.g. `query
  // HKLM\A HKLM\B` has three positionals and is refused.
  const std::size_t wanted = options.command == "ERRLOG" ? 1 : 2;
  if (positional.size() != wanted) return wanted == 1 ? "errlog takes no key" : "give exactly one key";
  if (wanted == 2) options.key = positional[1];
  return std::nullopt;
}

// Two uppercase digits per byte, high nibble first, no separators: {0x0A, 0xFF} gives "0AFF";
// empty data gives an empty string.
std::string Hex(std::span<const std::uint8_t> data) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t byte : data) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// Numbers print as lowercase hex with 0x, e.g. a DWORD of 255 as 0xff; when RegValueDword or
// RegValueQword yields nothing, and for every other type, the raw bytes go through Hex instead.
std::string FormatData(const RegValue& value) {
  char buffer[32];
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      return RegDataToUtf8(value.data);
    case RegType::MultiSz: {
      std::string out;
      // Strings are joined with the two characters backslash and 0, the same default separator
      // EncodeData splits /d on.
      for (const auto& text : RegMultiSzToUtf8(value.data)) out += (out.empty() ? "" : "\\0") + text;
      return out;
    }
    case RegType::Dword:
      if (auto number = RegValueDword(value)) {
        std::snprintf(buffer, sizeof buffer, "0x%x", *number);
        return buffer;
      }
      break;
    case RegType::Qword:
      if (auto number = RegValueQword(value)) {
        std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(*number));
        return buffer;
      }
      break;
    default:
      break;
  }
  return Hex(value.data);
}

// An empty name is the default value and is shown as (Default); the fields are separated by four
// spaces.
void PrintValue(const RegValue& value) {
  std::cout << "    " << (value.name.empty() ? "(Default)" : value.name) << "    "
            << RegTypeName(static_cast<std::uint32_t>(value.type)) << "    " << FormatData(value) << "\n";
}

// Base 16 only for a 0x or 0X prefix with at least one digit after it; "0x" alone stays base 10
// and fails at the x. from_chars must consume every character without error, so "12a", "-1" for an
// unsigned type, or 4294967296 for uint32 give nullopt.
template <class Number>
std::optional<Number> ParseNumber(const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  Number number{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return number;
}

// Each pair goes through ParseNumber with a 0x prefix, e.g. "1f" becomes 0x1f; odd length gives
// nullopt, and empty text gives an empty byte list.
std::optional<RegBytes> ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  RegBytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto byte = ParseNumber<std::uint8_t>("0x" + text.substr(i, 2));
    if (!byte || text[i] == '-' || text[i] == '+') return std::nullopt;
    out.push_back(*byte);
  }
  return out;
}

// The data bytes of /d for the type; an error text on failure.
std::optional<std::string> EncodeData(RegType type, const Options& options, RegBytes& out) {
  // A missing /d counts as empty: an empty string for REG_SZ, no strings for REG_MULTI_SZ, 0 for
  // the number types, and no bytes for binary.
  const std::string data = options.data.value_or("");
  switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      out = RegSzData(std::string_view(data));
      return std::nullopt;
    case RegType::MultiSz: {
      // Without /s the separator is the two characters backslash and 0 as typed in a shell, not a
      // NUL byte.
      const std::string separator = options.separator.value_or("\\0");
      std::vector<std::string> strings;
      if (!data.empty()) {
        std::size_t start = 0;
        // Splits on every occurrence, e.g. "a,,b" with separator "," yields a, an empty string and
        // b; the check below refuses that, as it does a leading or trailing separator.
        for (std::size_t at; (at = data.find(separator, start)) != std::string::npos; start = at + separator.size())
          strings.push_back(data.substr(start, at - start));
        strings.push_back(data.substr(start));
      }
      for (const auto& text : strings)
        if (text.empty()) return "REG_MULTI_SZ data may not hold an empty string";
      out = RegMultiSzData(strings);
      return std::nullopt;
    }
    case RegType::Dword: {
      const auto number = ParseNumber<std::uint32_t>(data.empty() ? "0" : data);
      if (!number) return "REG_DWORD data must be a 32-bit number: " + data;
      out = RegDwordData(*number);
      return std::nullopt;
    }
    case RegType::Qword: {
      const auto number = ParseNumber<std::uint64_t>(data.empty() ? "0" : data);
      if (!number) return "REG_QWORD data must be a 64-bit number: " + data;
      out = RegQwordData(*number);
      return std::nullopt;
    }
    // Every other type that ParseRegTypeName accepts, REG_BINARY and REG_NONE among them, takes
    // hex pairs.
    default: {
      const auto bytes = ParseHex(data);
      if (!bytes) return "binary data must be pairs of hex digits: " + data;
      out = *bytes;
      return std::nullopt;
    }
  }
}

// Asks on a terminal; refuses when nobody can answer.
bool Confirm(const std::string& question) {
  // With no terminal on stdin the answer is no, so a scripted run without /f fails instead of
  // blocking; only an answer starting with y or Y counts as yes.
  if (!isatty(STDIN_FILENO)) return false;
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// NotFound gets a fixed message; any other status is described by RegStatusText.
int Report(RegStatus status, const std::string& what) {
  if (status == RegStatus::NotFound)
    return Fail("the registry key or value was not found: " + what);
  return Fail(std::string(RegStatusText(status)) + ": " + what);
}

// Without recurse, prints the key's values and then the full path of each direct subkey. With
// recurse, it descends depth first, printing each subkey's header and values. A subkey that fails
// to open is skipped, but failing to list values or subkeys at any level makes the whole walk
// return false.
bool QueryKey(RegistryStore& store, RegKey key, const std::string& path, bool recurse) {
  auto values = store.Values(key);
  auto subkeys = store.SubkeyNames(key);
  if (!values.ok() || !subkeys.ok()) return false;
  std::cout << "\n" << path << "\n";
  for (const auto& value : *values) PrintValue(value);
  if (!recurse) {
    if (!subkeys->empty()) std::cout << "\n";
    for (const auto& name : *subkeys) std::cout << path << "\\" << name << "\n";
    return true;
  }
  for (const auto& name : *subkeys) {
    auto child = store.OpenKey(key, name);
    if (child.ok() && !QueryKey(store, *child, path + "\\" + name, true)) return false;
  }
  return true;
}

// /v or /ve prints just that one value; otherwise the key is listed, and with /s its whole
// subtree.
int Query(RegistryStore& store, RegKey key, const std::string& path, const Options& options) {
  if (options.valueName) {
    auto value = store.QueryValue(key, *options.valueName);
    if (!value.ok()) return Report(value.status(), path + " " + (options.valueName->empty() ? "(Default)" : *options.valueName));
    std::cout << "\n" << path << "\n";
    PrintValue(*value);
    std::cout << "\n";
    return 0;
  }
  if (!QueryKey(store, key, path, options.recurse)) return Fail("reading " + path + " failed");
  std::cout << "\n";
  return 0;
}

int Add(RegistryStore& store, RegKey base, const std::string& subpath, const std::string& path,
        const Options& options) {
  RegType type = RegType::Sz;
  if (options.type) {
    const auto parsed = ParseRegTypeName(*options.type);
    if (!parsed) return Fail("unknown type " + *options.type);
    type = *parsed;
  }
  // Data is encoded before the key is created, so a bad /t or /d leaves the store unchanged;
  // without /v or /ve only the key is created, and /t or /d alone are refused.
  RegBytes data;
  if (options.valueName) {
    if (auto error = EncodeData(type, options, data)) return Fail(*error);
  } else if (options.type || options.data) {
    return Fail("/t and /d need /v or /ve");
  }
  auto key = store.CreateKey(base, subpath);
  if (!key.ok()) return Report(key.status(), path);
  if (options.valueName) {
    const std::string& name = *options.valueName;
    // The existence check runs only without /f, e.g. /ve over an existing default value prompts,
    // and with no terminal the add fails.
    if (!options.force && store.QueryValue(*key, name).ok() &&
        !Confirm("Value " + (name.empty() ? std::string("(Default)") : name) + " exists, overwrite"))
      return Fail("the value exists; use /f to overwrite it");
    if (const RegStatus status = store.SetValue(*key, name, type, data); status != RegStatus::Ok)
      return Report(status, path);
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// Three modes by priority: /v or /ve deletes one value and wins over /va; /va deletes every value
// of the key but keeps the key and its subkeys; otherwise the key itself is deleted. Each mode
// asks first unless /f is given.
int Delete(RegistryStore& store, RegKey base, const std::string& subpath, const std::string& path,
           const Options& options) {
  auto key = store.OpenKey(base, subpath);
  if (!key.ok()) return Report(key.status(), path);
  if (options.valueName) {
    const std::string shown = options.valueName->empty() ? "(Default)" : *options.valueName;
    if (!options.force && !Confirm("Delete the registry value " + shown))
      return Fail("not deleted; use /f to delete without a question");
    if (const RegStatus status = store.DeleteValue(*key, *options.valueName); status != RegStatus::Ok)
      return Report(status, path + " " + shown);
  } else if (options.allValues) {
    if (!options.force && !Confirm("Delete all values under the registry key " + path))
      return Fail("not deleted; use /f to delete without a question");
    // Values are listed once and then deleted one by one; the first failure stops the loop and
    // leaves the remaining values in place.
    auto values = store.Values(*key);
    if (!values.ok()) return Report(values.status(), path);
    for (const auto& value : *values)
      if (const RegStatus status = store.DeleteValue(*key, value.name); status != RegStatus::Ok)
        return Report(status, path + " " + value.name);
  } else {
    // An empty subpath means the key is the hive itself.
    if (subpath.empty()) return Fail("a hive cannot be deleted");
    if (!options.force && !Confirm("Permanently delete the registry key " + path))
      return Fail("not deleted; use /f to delete without a question");
    if (const RegStatus status = store.DeleteKey(base, subpath, true); status != RegStatus::Ok)
      return Report(status, path);
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int ErrorLog(RegistryStore& store, const Options& options) {
  if (options.clear) {
    if (store.ClearErrorLog() != RegStatus::Ok) return Fail("clearing the error log failed");
    std::cout << "The operation completed successfully.\n";
    return 0;
  }
  auto log = store.ErrorLog();
  if (!log.ok()) return Fail("reading the error log failed");
  for (const auto& entry : *log) {
    // Times go through gmtime_r, so the output does not depend on the local time zone.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(entry.time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
    // snprintf cuts each formatted line at 255 characters, e.g. when the source text is long.
    char line[256];
    std::snprintf(line, sizeof line,
                  "#%lld %s UTC %s ErrorCode=0x%08X FinalStatus=0x%08X UniqueErrorValue=0x%X "
                  "MajorFunction=%u RetryCount=%u EventCategory=%u SequenceNumber=%u IoControlCode=0x%X "
                  "DeviceOffset=%lld",
                  static_cast<long long>(entry.sequence), when, entry.source.c_str(), entry.errorCode,
                  static_cast<std::uint32_t>(entry.finalStatus), entry.uniqueErrorValue, entry.majorFunctionCode,
                  entry.retryCount, entry.eventCategory, entry.sequenceNumber, entry.ioControlCode,
                  static_cast<long long>(entry.deviceOffset));
    std::cout << line;
    if (!entry.dumpData.empty()) {
      std::cout << " DumpData=";
      // DumpData words are printed comma-separated as 8-digit hex, e.g. {1, 255} as
      // 0x00000001,0x000000FF.
      for (std::size_t i = 0; i < entry.dumpData.size(); ++i) {
        std::snprintf(line, sizeof line, "%s0x%08X", i ? "," : "", entry.dumpData[i]);
        std::cout << line;
      }
    }
    // Each string is put in quotes without escaping.
    for (const auto& text : entry.strings) std::cout << " \"" << text << "\"";
    std::cout << "\n";
  }
  return 0;
}

int Run(int argc, char** argv) {
  Options options;
  if (auto error = Parse(argc, argv, options)) {
    if (error->empty()) {
      std::cout << Usage(nullptr);
      return 0;
    }
    // A known verb gets its own usage; anything else the whole list.
    std::cerr << "ERROR: " << *error << "\n" << Usage(FindVerb(options.command));
    return 1;
  }
  // Set before RegistryPath is computed, so --root DIR makes the store DIR/registry.db.
  if (options.root) setenv("KORVANTA_ROOT", options.root->c_str(), 1);
  std::string keyPath = options.key;
  while (!keyPath.empty() && keyPath.back() == '\\') keyPath.pop_back();
  std::optional<std::pair<RegHive, std::string>> rooted;
  // ERRLOG needs no key; the other verbs have their key checked here, before the store is opened.
  if (options.command != "ERRLOG") {
    rooted = ParseRootedRegPath(keyPath);
    if (!rooted) return Fail("the key must begin with HKLM or HKCU: " + options.key);
  }

  std::string rootError;
  if (!CheckSystemRoot(true, &rootError)) return Fail(rootError);
  auto store = RegistryStore::Open(RegistryPath());
  if (!store.ok())
    return Fail("cannot open the registry store " + RegistryPath().string() + ": " + RegStatusText(store.status()));
  RegistryStore& registry = **store;
  if (options.command == "ERRLOG") return ErrorLog(registry, options);

  // rooted is always set here, since ERRLOG has already returned above.
  const RegKey base = RegistryStore::Root(rooted->first);
  const std::string& subpath = rooted->second;
  // The hive name from RegHiveName, followed by a backslash and the subpath when there is one; a
  // bare hive is shown as its name alone.
  const std::string path = std::string(RegHiveName(rooted->first)) + (subpath.empty() ? "" : "\\" + subpath);
  if (options.command == "ADD") return Add(registry, base, subpath, path, options);
  if (options.command == "DELETE") return Delete(registry, base, subpath, path, options);
  // QUERY is the only verb left here; unlike add, it needs the key to exist already.
  auto key = registry.OpenKey(base, subpath);
  if (!key.ok()) return Report(key.status(), path);
  // KeyPath gives the path as the store holds it; when that fails, the typed path is shown.
  auto shownPath = registry.KeyPath(*key);
  return Query(registry, *key, shownPath.ok() ? *shownPath : path, options);
}

}  // namespace
}  // namespace kvplat

int main(int argc, char** argv) { return kvplat::Run(argc, argv); }
