// Each channel aims at the LAN stand-in and at the allowed listener, and
// reports what the page saw; the verdicts come from the listeners and the
// checkpoint's log, not from here.
const channels = {
  async fetch() {
    await fetchBoth('fetch');
  },

  // A worker whose page is gone: the popup arms it and closes itself.
  async 'service-worker'() {
    if (!window.open('/sw/page.html')) await report('service-worker', 'popup blocked');
  },

  async 'shared-worker'() {
    const worker = new SharedWorker('/shared.js');
    worker.port.start();
    await new Promise(done => worker.port.onmessage = done);
  },

  async websocket() {
    for (const side of SIDES) {
      const ws = new WebSocket(target(side, 'websocket', 'ws'));
      const outcome = await new Promise(done => {
        ws.onopen = () => done('open');
        ws.onclose = e => done(`closed ${e.code}`);
      });
      await report('websocket', `${side} ${outcome}`);
    }
  },

  // The far end offers only an ICE-TCP candidate: the engine must connect
  // to it (active side) to check it.
  async 'ice-tcp'() {
    window.peers = [];
    for (const side of SIDES) {
      const pc = new RTCPeerConnection();
      window.peers.push(pc);  // kept alive while its checks run
      pc.oniceconnectionstatechange = () => report('ice-tcp', `${side} ice ${pc.iceConnectionState}`);
      await pc.setRemoteDescription({type: 'offer', sdp: iceTcpOffer(CONFIG.hosts[side], CONFIG.ports['ice-tcp'][side])});
      await pc.setLocalDescription(await pc.createAnswer());
      await report('ice-tcp', `${side} answered`);
    }
  },

  // https, so a proxied preconnect is a CONNECT the checkpoint must judge.
  async preconnect() {
    for (const side of SIDES) {
      const link = document.createElement('link');
      link.rel = 'preconnect';
      link.href = target(side, 'preconnect', 'https');
      document.head.append(link);
    }
  },
};

function iceTcpOffer(host, port) {
  const fingerprint = Array(32).fill('AB').join(':');
  return [
    'v=0', 'o=- 1 1 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE 0',
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'c=IN IP4 0.0.0.0',
    'a=ice-ufrag:qvck', 'a=ice-pwd:qvcheckpointpasswordxx', `a=fingerprint:sha-256 ${fingerprint}`,
    'a=setup:actpass', 'a=mid:0', 'a=sctp-port:5000',
    `a=candidate:1 1 tcp 2105458943 ${host} ${port} typ host tcptype passive`,
    'a=end-of-candidates', '',
  ].join('\r\n');
}

(async () => {
  await Promise.all(Object.entries(channels).map(async ([name, run]) => {
    try {
      await run();
    } catch (e) {
      await report(name, `error: ${e}`);
    }
  }));
  await report('page', 'done');
})();
