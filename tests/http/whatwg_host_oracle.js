// Labels hosts with a WHATWG URL parser (node's `new URL()`), for the host
// rule's fuzz target and its replay: which seeds a browser reads as the
// player's own machine or network, and which code points the parser removes
// from a host or maps to ASCII text. Writes a C++ include.
//
// usage: node whatwg_host_oracle.js OUT.inc [seeds]
'use strict';
const fs = require('fs');

const out = process.argv[2];
const seedCount = Number(process.argv[3] || 30000);

function parsedHost(host) {
  try {
    return new URL('http://' + host + '/').hostname;
  } catch (e) {
    return null;
  }
}

// The oracle's own reading of a parsed host (the parser writes IPv4 dotted
// and IPv6 compressed): local when in one of these ranges or a localhost name.
const v4Ranges = [
  [0x00000000, 8], [0x0a000000, 8], [0x64400000, 10], [0x7f000000, 8], [0xa9fe0000, 16], [0xac100000, 12],
  [0xc0000000, 24], [0xc0a80000, 16], [0xc6120000, 15], [0xe0000000, 4], [0xf0000000, 4],
];
function localV4(a) {
  return v4Ranges.some(([net, bits]) => ((a >>> (32 - bits)) << (32 - bits)) >>> 0 === net >>> 0);
}
function v6Words(text) {
  let [head, tail] = text.includes('::') ? text.split('::') : [text, null];
  const part = (s) => (s === '' ? [] : s.split(':'));
  const words = (list) => {
    const w = [];
    for (const p of list) {
      if (p.includes('.')) {
        const b = p.split('.').map(Number);
        w.push((b[0] << 8) | b[1], (b[2] << 8) | b[3]);
      } else {
        w.push(parseInt(p, 16));
      }
    }
    return w;
  };
  const h = words(part(head));
  if (tail === null) return h;
  const t = words(part(tail));
  return h.concat(new Array(8 - h.length - t.length).fill(0), t);
}
function localV6(w) {
  const v4 = (hi, lo) => ((hi << 16) | lo) >>> 0;
  const zero = (from, to) => w.slice(from, to).every((x) => x === 0);
  if (zero(0, 6)) return (w[6] === 0 && w[7] <= 1) || localV4(v4(w[6], w[7]));
  if (zero(0, 5) && w[5] === 0xffff) return localV4(v4(w[6], w[7]));
  if (w[0] === 0x64 && w[1] === 0xff9b && zero(2, 6)) return localV4(v4(w[6], w[7]));
  if (w[0] === 0x64 && w[1] === 0xff9b && w[2] === 1) return true;
  if (w[0] === 0x2001 && w[1] === 0) return localV4(v4(w[2], w[3])) || localV4(~v4(w[6], w[7]) >>> 0);
  if (w[0] === 0x2001 && w[1] === 2 && w[2] === 0) return true;
  if (w[0] === 0x2002) return localV4(v4(w[1], w[2]));
  return (w[0] & 0xfe00) === 0xfc00 || (w[0] & 0xffc0) === 0xfe80 || (w[0] & 0xffc0) === 0xfec0 ||
         (w[0] & 0xff00) === 0xff00;
}
// 0 elsewhere, 1 local, 2 no host a browser loads.
function verdict(host) {
  const h = parsedHost(host);
  if (h === null || h === '') return 2;
  if (h.startsWith('[')) return localV6(v6Words(h.slice(1, -1))) ? 1 : 0;
  if (/^\d+\.\d+\.\d+\.\d+$/.test(h)) {
    const b = h.split('.').map(Number);
    return localV4(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]) >>> 0) ? 1 : 0;
  }
  return h === 'localhost' || h.endsWith('.localhost') ? 1 : 0;
}

// A small deterministic generator: the same table on every machine.
let state = 0x12345678;
function rnd(n) {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state % n;
}
const pick = (list) => list[rnd(list.length)];

const edges = [];
for (const [net, bits] of v4Ranges) {
  const last = (net + 2 ** (32 - bits) - 1) >>> 0;
  for (const a of [net - 1, net, net + 1, last - 1, last, last + 1]) edges.push(a >>> 0);
}
edges.push(0xffffffff, 0x08080808, 0x5db8d822);

function numberText(n) {
  switch (rnd(5)) {
    case 0: return '0x' + n.toString(16);
    case 1: return '0X' + n.toString(16).toUpperCase();
    case 2: return n === 0 ? '0' : '0' + n.toString(8);
    default: return String(n);
  }
}
function v4Text(a) {
  const b = [a >>> 24, (a >>> 16) & 255, (a >>> 8) & 255, a & 255];
  let parts;
  switch (rnd(4)) {
    case 0: parts = [a]; break;
    case 1: parts = [b[0], (a & 0xffffff) >>> 0]; break;
    case 2: parts = [b[0], b[1], (a & 0xffff) >>> 0]; break;
    default: parts = b;
  }
  return parts.map(numberText).join('.') + (rnd(6) === 0 ? '.' : '');
}
function v6Text(a) {
  const hex = (x) => x.toString(16);
  const hi = a >>> 16, lo = a & 0xffff;
  const dotted = [a >>> 24, (a >>> 16) & 255, (a >>> 8) & 255, a & 255].join('.');
  return pick([
    `[::ffff:${dotted}]`, `[::ffff:${hex(hi)}:${hex(lo)}]`, `[::${dotted}]`, `[0:0:0:0:0:ffff:${dotted}]`,
    `[64:ff9b::${dotted}]`, `[2002:${hex(hi)}:${hex(lo)}::1]`, '[::1]', '[::]', '[fe80::1]', '[febf::1]',
    '[fec0::1]', '[fc00::]', '[fbff::1]', '[ff02::1]', '[2001:db8::1]', '[0::1]', '[::0:1]', '[FE80::A]',
    `[64:ff9b:1:${hex(hi)}:${hex(lo)}::]`, `[64:ff9b:${hex(hi)}::]`, `[2001:0:${hex(hi)}:${hex(lo)}::${hex(lo)}:${hex(hi)}]`,
    `[2001:0:4136:e378:8000:63bf:${hex(~hi & 0xffff)}:${hex(~lo & 0xffff)}]`, `[2001:2:0:${hex(hi)}::]`,
    `[2001:${hex(lo)}::]`,
  ]);
}
const letters = 'abcdefghijklmnopqrstuvwxyz0123456789-';
function label() {
  let s = '';
  for (let i = 1 + rnd(8); i > 0; --i) s += letters[rnd(letters.length)];
  return s;
}
function nameText() {
  switch (rnd(6)) {
    case 0: return 'localhost';
    case 1: return label() + '.localhost';
    case 2: return 'localhost.' + label();
    case 3: return label() + '.' + label() + '.' + String(rnd(300));
    case 4: return label() + '.' + numberText(rnd(300));
    default: return label() + '.' + label();
  }
}

const handmade = [
  '127.0.0.1', '192.168.1.1', 'localhost', 'x.localhost', 'b\u00fccher.example', '\u2460\u2468\u2461.\u2460\u2465\u2467.\u2460.\u2460',
  'ⓛⓞⓒⓐⓛⓗⓞⓢⓣ', 'loc\u00adalhost', 'ℓocalhost', 'localhoſt', '\u{1d425}\u{1d428}\u{1d41c}\u{1d41a}\u{1d425}\u{1d421}\u{1d428}\u{1d42c}\u{1d42d}',
  '100.64.0.1', '198.18.0.1', '224.0.0.1', '255.255.255.255', '240.0.0.1', '169.254.169.254', '[::1]', '0', '0x7f.1',
];
const seeds = [];
const seen = new Set();
for (const h of handmade) { seeds.push(h); seen.add(h); }
while (seeds.length < seedCount) {
  const r = rnd(10);
  const h = r < 5 ? v4Text(pick(edges) + (rnd(3) === 0 ? rnd(7) - 3 : 0) >>> 0)
          : r < 7 ? v6Text(pick(edges)) : nameText();
  if (h.includes('%') || seen.has(h)) continue;
  seen.add(h);
  seeds.push(h);
}

// Code points the parser removes from a host, and those it maps to ASCII
// text without '%' (the fuzz target writes its own escapes).
const ignored = [];
const toAscii = [];
for (let cp = 0x80; cp <= 0x10ffff; ++cp) {
  if (cp >= 0xd800 && cp <= 0xdfff) continue;
  const h = parsedHost('a' + String.fromCodePoint(cp) + 'b');
  if (h === null) continue;
  if (h === 'ab') ignored.push(cp);
  else if (/^a[\x21-\x7e]{1,6}b$/.test(h) && !h.includes('%')) toAscii.push([cp, h.slice(1, -1)]);
}
// ASCII upper case maps too.
for (let c = 0x41; c <= 0x5a; ++c) toAscii.push([c, String.fromCharCode(c + 32)]);

function cString(s) {
  let o = '"';
  for (const b of Buffer.from(s, 'utf8')) {
    const c = String.fromCharCode(b);
    o += b >= 0x20 && b < 0x7f && !'"\\?'.includes(c) ? c : '\\' + b.toString(8).padStart(3, '0');
  }
  return o + '"';
}
const lines = [];
lines.push(`// Generated by tests/http/whatwg_host_oracle.js with node ${process.version} (URL parser of the`);
lines.push('// WHATWG standard). Do not edit. Verdict: 0 elsewhere, 1 local, 2 not a host.');
lines.push('inline constexpr OracleSeed kOracleSeeds[] = {');
for (const h of seeds) lines.push(`    {${cString(h)}, ${verdict(h)}},`);
lines.push('};');
lines.push('inline constexpr uint32_t kOracleIgnored[] = {');
for (let i = 0; i < ignored.length; i += 10) lines.push('    ' + ignored.slice(i, i + 10).map((c) => '0x' + c.toString(16) + ',').join(' '));
lines.push('};');
lines.push('inline constexpr OracleMapping kOracleToAscii[] = {');
for (const [cp, s] of toAscii) lines.push(`    {0x${cp.toString(16)}, ${cString(s)}},`);
lines.push('};');
const text = lines.join('\n') + '\n';
let old = null;
try { old = fs.readFileSync(out, 'utf8'); } catch (e) {}
if (old !== text) fs.writeFileSync(out, text);
const counts = [0, 0, 0];
for (const h of seeds) counts[verdict(h)]++;
console.log(`whatwg oracle: ${seeds.length} seeds (${counts[1]} local, ${counts[0]} elsewhere, ${counts[2]} no host), ` +
            `${ignored.length} ignored and ${toAscii.length} ASCII-mapped code points`);
