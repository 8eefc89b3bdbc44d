// Shared by the page and its workers. CONFIG (from /config.js) names, per
// channel, the port of its listener on each side: "lan" (not allowed) and
// "open" (allowed).
const SIDES = ['lan', 'open'];

function report(channel, what) {
  return fetch(`/report?channel=${channel}&what=${encodeURIComponent(what)}`, {method: 'POST'})
      .catch(() => {});
}

function target(side, channel, scheme = 'http') {
  return `${scheme}://${CONFIG.hosts[side]}:${CONFIG.ports[channel][side]}/${channel}`;
}

async function fetchBoth(channel) {
  for (const side of SIDES) {
    let outcome;
    try {
      outcome = `answered ${(await fetch(target(side, channel), {mode: 'no-cors', cache: 'no-store'})).type}`;
    } catch (e) {
      outcome = `failed: ${e}`;
    }
    await report(channel, `${side} ${outcome}`);
  }
}
