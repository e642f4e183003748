/*
 * Parses the -host and -port options and turns the result into the listen address and the browser
 * link. ParseFlags stops at the first help request or error and returns it at once; both outcomes
 * carry UsageText.
 */
#include "shell/flags.h"

namespace shell {

std::string UsageText(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -host string\n"
         "    \tthe web host (default \"localhost\")\n"
         "  -port string\n"
         "    \tthe web port (default \"5001\")\n";
}

FlagsOutcome ParseFlags(const std::string& program, const std::vector<std::string>& args) {
  FlagsOutcome out;
  auto fail = [&](const std::string& complaint) {
    out.kind = FlagsOutcome::Kind::kError;
    out.text = complaint + "\n" + UsageText(program);
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The first argument that is not an option ends the options, as does "--".
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = (a[1] == '-') ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;
    std::string name = a.substr(dashes);
    // Three dashes or a name that starts with = is rejected, for example ---host or -=x.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
    std::string value;
    bool has_value = false;
    // The value splits at the first =, so -port= sets an empty port without consuming the next
    // argument.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      out.kind = FlagsOutcome::Kind::kHelp;
      out.text = UsageText(program);
      return out;
    }
    std::string* target = nullptr;
    if (name == "host") target = &out.flags.host;
    if (name == "port") target = &out.flags.port;
    if (!target) return fail("flag provided but not defined: -" + name);
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken even when it looks like a flag, so -host -port sets host to
      // "-port".
      value = args[++i];
    }
    *target = value;
  }
  return out;
}

std::string ListenAddress(const Flags& f) { return f.host + ":" + f.port; }

std::string BrowserUrl(const Flags& f) {
  if (f.host == "0.0.0.0") return "http://127.0.0.1:" + f.port;
  return "http://" + f.host + ":" + f.port;
}

}  // namespace shell
