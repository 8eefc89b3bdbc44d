/*
 * Decides whether the plug-in may run against the server named on the command line, in two stages.
 * PreCheck works from the raw command line and raw ini text and refuses just what it can settle
 * without name resolution; StartupCheck later resolves names and gives the final verdict. Check
 * saves the host=ip pairs it learns in qv_servers_resolved, and PreCheck reads them back on a
 * later load. Both stages split and compare entries with the same text helpers, so a list means
 * the same to each.
 */
#include "core/gate/server_gate.h"

#include <climits>
#include <cstdio>

#include "core/lifecycle/data_paths.h"
#include "platform/ascii_case.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits and dots only: the load-time test for "this entry is an address, not a name".
bool IsNumericHost(std::string_view host) {
  for (char c : host) {
    if (!IsDigit(c) && c != '.') return false;
  }
  return true;
}

}  // namespace

// ---- text rules ----------------------------------------------------------

std::string ServerGate::Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsTrimmed(text[b])) ++b;
  while (e > b && IsTrimmed(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool ServerGate::EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoringCase(a, b);
}

// Four decimal octets 0-255. Leading zeros are refused: some resolvers read
// them as octal, so "0177.0.0.1" would not be the address its text suggests.
bool ServerGate::IsIpv4Literal(std::string_view host) {
  int octets = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    // Reading stops after a fourth digit: that is enough for the length test below to refuse the
    // octet, and it holds value to 9999 at most, so a long run of digits cannot overflow.
    while (i < host.size() && IsDigit(host[i]) && i - start < 4) {
      value = value * 10 + (host[i] - '0');
      ++i;
    }
    size_t digits = i - start;
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (digits > 1 && host[start] == '0') return false;
    ++octets;
    // "1.2.3" ends here with three octets and fails; "1.2.3.4." fails on the next line, since a
    // dot after the fourth octet is refused.
    if (i == host.size()) return octets == 4;
    if (host[i] != '.' || octets == 4) return false;
    ++i;
  }
}

// Only loopback proper: a name that merely begins with "127." is a DNS name.
bool ServerGate::IsLocalHost(std::string_view host) {
  if (EqualsIgnoreCase(host, "localhost") || host == "::1") return true;
  return IsIpv4Literal(host) && host.substr(0, 4) == "127.";
}

int ServerGate::ParseInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '\r' || text[i] == '\n' || text[i] == '\v' ||
                             text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding value at INT_MAX + 1 keeps the next multiplication far from overflow, and the extra
    // one lets "-2147483648" reach INT_MIN exactly. "99999999999" stops at 2147483648 and is cut
    // to 2147483647 below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

std::string ServerGate::FindArg(std::string_view line, std::string_view flag) {
  if (flag.empty()) return {};
  size_t pos = 0;
  while ((pos = line.find(flag, pos)) != std::string_view::npos) {
    const size_t after = pos + flag.size();
    const bool startsWord = pos == 0 || IsBlank(line[pos - 1]);
    const bool endsWord = after < line.size() && IsBlank(line[after]);
    if (!startsWord || !endsWord) {
      // Searching for "-h" in "-host a -h b" first hits "-host"; the search goes on behind that
      // hit and returns "b".
      pos = after;
      continue;
    }
    size_t v = after;
    while (v < line.size() && IsBlank(line[v])) ++v;
    size_t end = v;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    // A value that starts with "-" is taken for the next flag, so "-h -p 7777" yields no host, and
    // the search ends without trying a later "-h".
    if (end == v || line[v] == '-') return {};
    return std::string(line.substr(v, end - v));
  }
  return {};
}

void ServerGate::SplitHostPort(std::string_view entry, std::string* host, int* port) {
  // The first colon ends the host. With no colon the port is 0, which PortsCompatible matches with
  // any target port; ":7777" gives an empty host, which the callers skip.
  const size_t colon = entry.find(':');
  if (colon == std::string_view::npos) {
    *host = Trim(entry);
    *port = 0;
    return;
  }
  *host = Trim(entry.substr(0, colon));
  *port = ParseInt(entry.substr(colon + 1));
}

std::vector<std::string> ServerGate::SplitList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string item = Trim(text.substr(start, comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = comma + 1;
  }
  return items;
}

std::vector<ResolvedPair> ServerGate::ParsePairs(std::string_view text) {
  std::vector<ResolvedPair> pairs;
  for (const std::string& item : SplitList(text)) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    ResolvedPair p{Trim(std::string_view(item).substr(0, eq)), Trim(std::string_view(item).substr(eq + 1))};
    if (!p.host.empty() && !p.ip.empty()) pairs.push_back(std::move(p));
  }
  return pairs;
}

// Section headings are not tracked: a line without "=" is skipped, and the key matches wherever it
// first appears.
std::string ServerGate::FindIniValue(std::string_view bytes, std::string_view key) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) nl = bytes.size();
    const std::string line = Trim(bytes.substr(start, nl - start));
    start = nl + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!EqualsIgnoreCase(Trim(std::string_view(line).substr(0, eq)), key)) continue;
    std::string_view value = std::string_view(line).substr(eq + 1);
    const size_t cut = value.find_first_of(";#");
    if (cut != std::string_view::npos) value = value.substr(0, cut);
    // The first matching line ends the search even when its value is empty, so callers see a blank
    // key and a missing key alike.
    return Trim(value);
  }
  return {};
}

std::string ServerGate::LoggableHost(std::string_view host) {
  std::string out(host.substr(0, kGateLoggedHostMax));
  for (char& c : out) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would be replaced too. Replacing line breaks keeps a host from starting a log line of its
    // own.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string ServerGate::RefusalLine(const std::string& host, int port) {
  const std::string shown = host.empty() ? std::string("(zadna adresa)") : LoggableHost(host);
  char buf[kGateLoggedHostMax + 160];
  int n = std::snprintf(buf, sizeof buf,
                        "[RAW] ServerGate: %s:%d neni QV server - knihovna se vubec nenacita "
                        "(klic qv_servers v qv-plugin.ini)\r\n",
                        shown.c_str(), port);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

std::string ServerGate::Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// ---- load-time file access -------------------------------------------------

std::string ServerGate::ReadIniRaw(std::string_view key) {
  std::string bytes;
  // A failed read looks like a missing key, so the gate stays on and the built-in list applies.
  if (!platform::Os().Files().ReadPrefix(DataPaths::File(kSettingsFileName), kGateIniReadLimit, &bytes)) return {};
  return FindIniValue(bytes, key);
}

void ServerGate::LogRawRefusal(const std::string& host, int port) {
  const std::string line = RefusalLine(host, port);
  if (line.empty()) return;
  const std::string path = DataPaths::File(kLogFileName);
  platform::Os().Files().Append(path.c_str(), line.data(), line.size(), true);
}

// ---- verdicts --------------------------------------------------------------

bool ServerGate::IsEnabled() {
  // Reads the raw ini in both stages, since PreCheck may not use the settings object. A missing
  // key leaves the gate on, as does any text outside the four words below, such as "2".
  const std::string v = Trim(ReadIniRaw(kGateKeyEnabled));
  if (v.empty()) return true;
  for (const char* off : {"0", "false", "no", "off"}) {
    if (EqualsIgnoreCase(v, off)) return false;
  }
  return true;
}

ServerTarget ServerGate::ParseCommandLine() {
  const std::string line = system_->CommandLine();
  ServerTarget t;
  t.host = FindArg(line, "-h");
  const std::string port = FindArg(line, "-p");
  t.port = port.empty() ? 0 : ParseInt(port);
  t.hasHost = !t.host.empty();
  return t;
}

bool ServerGate::PreCheck() {
  if (!IsEnabled()) return true;
  const ServerTarget target = ParseCommandLine();
  if (!target.hasHost) {
    LogRawRefusal(target.host, target.port);
    return false;
  }
  std::string listText = ReadIniRaw(kGateKeyServers);
  if (listText.empty()) listText = kDefaultServerList;
  const std::vector<std::string> list = SplitList(listText);
  if (IsLocalHost(target.host)) return true;

  bool anyNameEntry = false;
  for (const std::string& entry : list) {
    std::string host;
    int port = 0;
    SplitHostPort(entry, &host, &port);
    if (host.empty()) continue;
    // Noted before the port test: a listed name could resolve to the target address, which cannot
    // be settled without a lookup.
    if (!IsNumericHost(host)) anyNameEntry = true;
    if (EqualsIgnoreCase(host, target.host) && PortsCompatible(port, target.port)) return true;
  }

  for (const ResolvedPair& pair : ParsePairs(ReadIniRaw(kGateKeyResolved))) {
    if (!EqualsIgnoreCase(pair.host, target.host) && !EqualsIgnoreCase(pair.ip, target.host)) continue;
    for (const std::string& entry : list) {
      std::string host;
      int port = 0;
      SplitHostPort(entry, &host, &port);
      if (host.empty() || !PortsCompatible(port, target.port)) continue;
      if (EqualsIgnoreCase(host, pair.host) || EqualsIgnoreCase(host, pair.ip)) return true;
    }
  }

  if (!anyNameEntry && IsIpv4Literal(target.host)) {
    LogRawRefusal(target.host, target.port);
    return false;
  }
  // A host name (or a list with names): only the start-up check can tell.
  return true;
}

std::vector<std::string> ServerGate::ReadServerList() {
  std::string text = system_->GetSetting(kGateKeyServers, kDefaultServerList);
  if (Trim(text).empty()) text = kDefaultServerList;
  return SplitList(text);
}

std::vector<std::string> ServerGate::ResolveHost(const std::string& host) {
  std::vector<std::string> ips;
  const int err = system_->ResolveIpv4(host, &ips);
  const std::string shown = LoggableHost(host);
  char buf[512];
  if (err != 0) {
    // Whatever the resolver left behind is dropped, so a failed lookup cannot match an entry.
    ips.clear();
    std::snprintf(buf, sizeof buf, "ServerGate: %.200s se nepodarilo prelozit (getaddrinfo=%d)", shown.c_str(), err);
    log_->Line(kLogWrn, buf);
  } else {
    const std::string joined = ips.empty() ? std::string("(zadna IPv4)") : Join(ips, ", ");
    std::snprintf(buf, sizeof buf, "ServerGate: %.200s -> %.200s", shown.c_str(), joined.c_str());
    log_->Line(kLogInf, buf);
  }
  return ips;
}

bool ServerGate::Check(const ServerTarget& target, const std::vector<std::string>& allowlist) {
  if (target.host.empty()) return false;
  if (IsLocalHost(target.host)) return true;

  // An IPv4 target needs no lookup; its list stays empty and it is compared as text through
  // target.host.
  const std::vector<std::string> targetIps =
      IsIpv4Literal(target.host) ? std::vector<std::string>{} : ResolveHost(target.host);
  auto inTargetIps = [&](const std::string& ip) {
    for (const std::string& t : targetIps) {
      if (EqualsIgnoreCase(t, ip)) return true;
    }
    return false;
  };

  std::vector<ResolvedPair> learned;
  bool matched = false;
  for (const std::string& entry : allowlist) {
    std::string host;
    int port = 0;
    SplitHostPort(entry, &host, &port);
    // Testing the port before resolving spares a lookup for entries that could not match anyway.
    if (host.empty() || !PortsCompatible(port, target.port)) continue;
    if (EqualsIgnoreCase(host, target.host)) {
      matched = true;
    } else if (IsIpv4Literal(host)) {
      if (inTargetIps(host)) {
        learned.push_back({target.host, host});
        matched = true;
      }
    } else {
      for (const std::string& ip : ResolveHost(host)) {
        // The inner loop runs on after a match, so each address of the listed name is remembered,
        // not just the one in use.
        learned.push_back({host, ip});
        if (EqualsIgnoreCase(ip, target.host) || inTargetIps(ip)) matched = true;
      }
    }
    // The first match settles the verdict and saves the lookups for later entries.
    if (matched) break;
  }
  // Pairs from listed names are stored even when the verdict is false.
  if (!learned.empty()) RememberResolved(learned);
  return matched;
}

// Adds to the stored pairs without removing any, so old addresses of a name stay.
void ServerGate::RememberResolved(const std::vector<ResolvedPair>& pairs) {
  std::vector<ResolvedPair> all = ParsePairs(system_->GetSetting(kGateKeyResolved, ""));
  bool appended = false;
  for (const ResolvedPair& p : pairs) {
    bool known = false;
    for (const ResolvedPair& e : all) {
      if (EqualsIgnoreCase(e.host, p.host) && EqualsIgnoreCase(e.ip, p.ip)) {
        known = true;
        break;
      }
    }
    if (known || p.host.empty() || p.ip.empty()) continue;
    all.push_back(p);
    appended = true;
  }
  if (!appended) return;
  std::vector<std::string> items;
  items.reserve(all.size());
  for (const ResolvedPair& p : all) items.push_back(p.host + "=" + p.ip);
  const std::string joined = Join(items, ",");
  // A failed save costs just the memory of the pairs; Check has its verdict already and does not
  // see the result.
  if (system_->SetSetting(kGateKeyResolved, joined)) {
    log_->Line(kLogInf, "ServerGate: zapamatovano qv_servers_resolved=" + joined);
  } else {
    log_->Line(kLogWrn,
                 "ServerGate: qv_servers_resolved se NEPODARILO ulozit (ini nenactena nebo nezapisovatelna) - "
                 "hodnota: " +
                     joined);
  }
}

bool ServerGate::StartupCheck() {
  const ServerTarget target = ParseCommandLine();
  const std::vector<std::string> list = ReadServerList();
  char buf[640];
  const std::string shown = target.hasHost ? LoggableHost(target.host) : std::string("(zadny)");
  // Logged ahead of the off switch, so the target is on record even when the gate is disabled.
  std::snprintf(buf, sizeof buf, "ServerGate: cil %s:%d", shown.c_str(), target.port);
  log_->Line(kLogInf, buf);
  if (!IsEnabled()) {
    log_->Line(kLogInf, "ServerGate: vypnuta (qv_servergate=0) - plugin bezi kdekoliv");
    return true;
  }
  if (Check(target, list)) {
    log_->Line(kLogInf, "ServerGate: QV server rozpoznan, pokracuji");
    return true;
  }
  const std::string joined = Join(list, ", ");
  std::snprintf(buf, sizeof buf,
                "ServerGate: tohle neni QV server - plugin se nezapina. Povolene: %.140s + localhost (klic qv_servers "
                "v ini; domeny se prekladaji, IP se pamatuje v qv_servers_resolved)",
                joined.c_str());
  log_->Line(kLogWrn, buf);
  return false;
}

}  // namespace qv::core
