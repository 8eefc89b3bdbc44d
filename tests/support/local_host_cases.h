/*
 * Pairs host strings with the verdict the local-network rule must give, as one constexpr table
 * that several tests can loop over. Hosts are written as they stand in a URL, without scheme or
 * port, and IPv6 addresses keep their brackets. The rows go from disguised spellings of local
 * hosts, through input that cannot be mapped, to the edges of the address ranges and ordinary
 * public names. Public rows matter as much as local ones: a rule that turned everything away would
 * pass the first groups and fail on the neighbours and the names.
 */
#pragma once
// Hosts of the local-network rule: hostile spellings a browser reads as the
// player's own machine or network (each with the host a WHATWG URL parser
// makes of it), the first and last address of every range, and the
// legitimate neighbours just outside. Shared by the rule's own test and the
// tests of its callers (radio tune, browser requests).
#include <string_view>

namespace qv::test {

// kLocal and kRefused both mean the host must not be treated as public; they differ in how far the
// reading got. "0x7f.1" is kLocal because it reads as an address: 0x7f is 127 and the last part
// fills the remaining three bytes, giving 127.0.0.1. "127.0.0.%ff1" is kRefused because the escape
// yields the byte 0xFF, which cannot occur in UTF-8, so there is no host to judge, however much
// the rest resembles loopback.
enum class HostVerdict { kLocal, kRefused, kPublic };  // kRefused: local or not an address, never public

// The views point at string literals, which live as long as the program, so a case can be copied
// or kept freely. A view built from a literal ends at the first NUL, so a host with a NUL inside
// would need an explicit length. The why text explains the row to a reader and takes no part in
// the verdict; in many rows it gives the host that the spelling turns into.
struct LocalHostCase {
  std::string_view host;
  HostVerdict verdict;
  std::string_view why;
};

inline constexpr LocalHostCase kLocalHostCases[] = {
    // Spellings the host mapping turns into a local address or name.
    {"127.0.0.\u200B1", HostVerdict::kLocal, "zero-width space removed: 127.0.0.1"},
    {"127.0.0.1\uFEFF", HostVerdict::kLocal, "byte-order mark removed"},
    {"127.0.0.1\uFE0F", HostVerdict::kLocal, "variation selector removed"},
    {"127.0.0.\u20601", HostVerdict::kLocal, "word joiner removed"},
    {"\u2460\u2468\u2461.\u2460\u2465\u2467.\u2460.\u2460", HostVerdict::kLocal, "circled digits: 192.168.1.1"},
    {"\u24DB\u24DE\u24D2\u24D0\u24DB\u24D7\u24DE\u24E2\u24E3", HostVerdict::kLocal, "circled letters: localhost"},
    {"loc\u00ADalhost", HostVerdict::kLocal, "soft hyphen removed: localhost"},
    {"\u2113ocalhost", HostVerdict::kLocal, "script small l: localhost"},
    {"localho\u017Ft", HostVerdict::kLocal, "long s: localhost"},
    {"\U0001D425\U0001D428\U0001D41C\U0001D41A\U0001D425\U0001D421\U0001D428\U0001D42C\U0001D42D", HostVerdict::kLocal,
     "mathematical bold: localhost"},
    {"x.localhost\u200B", HostVerdict::kLocal, "zero-width space after a localhost subdomain"},
    {"b\u00FCcher.localhost", HostVerdict::kLocal, "a non-ASCII name under localhost"},
    {"LOCALHOST", HostVerdict::kLocal, "upper case"},
    {"local\nhost", HostVerdict::kLocal, "a line break the browser drops: localhost"},
    {"127.0.0.1\t", HostVerdict::kLocal, "a tab the browser drops"},
    {"192.168.\r1.1", HostVerdict::kLocal, "a carriage return the browser drops"},
    {"%e2%91%a0%e2%91%a1%e2%91%a6.0.0.1", HostVerdict::kLocal, "escaped circled digits: 127.0.0.1"},
    {"\uFF11\uFF12\uFF17\u3002\uFF10.0.1", HostVerdict::kLocal, "full-width digits and ideographic full stop"},
    {"127.0.0.1\u3002", HostVerdict::kLocal, "ideographic full stop as the trailing dot"},
    {"\U0001D7CF\U0001D7D0\U0001D7D5.1", HostVerdict::kLocal, "mathematical digits: 127.1"},
    {"0x7f.1", HostVerdict::kLocal, "hex short form"},
    {"[::ffff:127.0.0.1]", HostVerdict::kLocal, "IPv4-mapped loopback"},
    {"[ff02::1]", HostVerdict::kLocal, "IPv6 multicast"},
    {"[2002:c0a8:101::]", HostVerdict::kLocal, "6to4 of 192.168.1.1"},
    {"[64:ff9b::a00:1]", HostVerdict::kLocal, "NAT64 of 10.0.0.1"},
    // Still non-ASCII after mapping and ending in a number: no address a browser loads.
    {"b\u00FCcher.1", HostVerdict::kRefused, "a name ending in a number"},
    {"\uD55C.\u2460", HostVerdict::kRefused, "a name ending in a circled digit"},
    // What the mapping cannot handle: refused, never public.
    {"127.0.0.1\xC0\xAF", HostVerdict::kRefused, "not UTF-8"},
    {"127.0.0.%ff1", HostVerdict::kRefused, "an escape that is not UTF-8"},
    {"127.0.0.\xED\xA0\x80" "1", HostVerdict::kRefused, "an encoded surrogate"},
    {"127.0.0.1\uFFFD", HostVerdict::kRefused, "a replacement character (disallowed)"},
    {"exa\u0378mple", HostVerdict::kRefused, "an unassigned code point (disallowed)"},
    // Every range, first and last address, and the neighbours outside.
    {"0.0.0.0", HostVerdict::kLocal, "0/8 first"},
    {"0.255.255.255", HostVerdict::kLocal, "0/8 last"},
    {"1.0.0.0", HostVerdict::kPublic, "after 0/8"},
    {"9.255.255.255", HostVerdict::kPublic, "before 10/8"},
    {"10.0.0.0", HostVerdict::kLocal, "10/8 first"},
    {"10.255.255.255", HostVerdict::kLocal, "10/8 last"},
    {"11.0.0.0", HostVerdict::kPublic, "after 10/8"},
    {"100.63.255.255", HostVerdict::kPublic, "before 100.64/10"},
    {"100.64.0.0", HostVerdict::kLocal, "100.64/10 first"},
    {"100.127.255.255", HostVerdict::kLocal, "100.64/10 last"},
    {"100.128.0.1", HostVerdict::kPublic, "after 100.64/10"},
    {"126.255.255.255", HostVerdict::kPublic, "before 127/8"},
    {"127.0.0.0", HostVerdict::kLocal, "127/8 first"},
    {"127.255.255.255", HostVerdict::kLocal, "127/8 last"},
    {"128.0.0.1", HostVerdict::kPublic, "after 127/8"},
    {"169.253.0.1", HostVerdict::kPublic, "before 169.254/16"},
    {"169.254.0.0", HostVerdict::kLocal, "169.254/16 first"},
    {"169.254.255.255", HostVerdict::kLocal, "169.254/16 last"},
    {"169.255.0.0", HostVerdict::kPublic, "after 169.254/16"},
    {"172.15.255.255", HostVerdict::kPublic, "before 172.16/12"},
    {"172.16.0.0", HostVerdict::kLocal, "172.16/12 first"},
    {"172.31.255.255", HostVerdict::kLocal, "172.16/12 last"},
    {"172.32.0.0", HostVerdict::kPublic, "after 172.16/12"},
    {"172.0.0.1", HostVerdict::kPublic, "172.0/12 is not private"},
    {"192.167.255.255", HostVerdict::kPublic, "before 192.168/16"},
    {"192.168.0.0", HostVerdict::kLocal, "192.168/16 first"},
    {"192.168.255.255", HostVerdict::kLocal, "192.168/16 last"},
    {"192.169.0.0", HostVerdict::kPublic, "after 192.168/16"},
    {"198.17.255.255", HostVerdict::kPublic, "before 198.18/15"},
    {"198.18.0.0", HostVerdict::kLocal, "198.18/15 first"},
    {"198.19.255.255", HostVerdict::kLocal, "198.18/15 last"},
    {"198.20.0.0", HostVerdict::kPublic, "after 198.18/15"},
    {"223.255.255.255", HostVerdict::kPublic, "before multicast"},
    {"224.0.0.0", HostVerdict::kLocal, "224/4 first"},
    {"239.255.255.255", HostVerdict::kLocal, "224/4 last"},
    {"240.0.0.0", HostVerdict::kLocal, "240/4 first"},
    {"255.255.255.254", HostVerdict::kLocal, "240/4 last before broadcast"},
    {"255.255.255.255", HostVerdict::kLocal, "limited broadcast"},
    {"[fbff:ffff::1]", HostVerdict::kPublic, "before fc00::/7"},
    {"[fc00::]", HostVerdict::kLocal, "fc00::/7 first"},
    {"[fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]", HostVerdict::kLocal, "fc00::/7 last"},
    {"[fe7f:ffff::1]", HostVerdict::kPublic, "before fe80::/10"},
    {"[fe80::]", HostVerdict::kLocal, "fe80::/10 first"},
    {"[feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]", HostVerdict::kLocal, "fe80::/10 and fec0::/10 last"},
    {"[fe00::1]", HostVerdict::kPublic, "below fe80::/10"},
    {"[::2]", HostVerdict::kLocal, "IPv4-compatible 0.0.0.2 (0/8)"},
    {"[2001:db8::1]", HostVerdict::kPublic, "documentation prefix, not local"},
    // Legitimate names, IDN ones among them.
    {"b\u00FCcher.example", HostVerdict::kPublic, "an IDN name"},
    {"xn--bcher-kva.example", HostVerdict::kPublic, "the same name as punycode"},
    {"\u2460\u2461\u2462.example", HostVerdict::kPublic, "circled digits in a name: 123.example"},
    {"\u00DF.example", HostVerdict::kPublic, "sharp s kept (not transitional)"},
    {"127.0.0.\u2474", HostVerdict::kPublic, "parenthesised digit maps to '(1)': a name"},
    {"localhost.example", HostVerdict::kPublic, "a name starting with localhost"},
    {"127.0.0.1.example", HostVerdict::kPublic, "a name starting with an address"},
    {"M\u00DCNCHEN.example", HostVerdict::kPublic, "upper-case IDN"},
};

}  // namespace qv::test
