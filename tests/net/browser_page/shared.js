importScripts('/config.js', '/common.js');

onconnect = async e => {
  await fetchBoth('shared-worker');
  e.ports[0].postMessage('fetched');
};
