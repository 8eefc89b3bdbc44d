/*
 * Builds the html page that plays a video on a world screen, and the script that sets a page's
 * volume. The page text is joined once from two fixed halves with the service's hosts between them
 * as JavaScript variables, then kept for the life of the process. The manager writes it to disk in
 * Init, opens it with the video id in the v parameter and later runs the volume script, which
 * reaches the page through window.qvSetVolume.
 */
#include "ui/world_screens/world_screen_page.h"

#include <algorithm>
#include <cstdio>

namespace qv::ui {
namespace {

// Ends inside the script's open function, so the constants joined on after it become locals of
// that function.
constexpr const char* kHead = R"QVPAGE(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>qv world screen</title>
<style>
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; background: #000; }
#stage { position: fixed; left: 0; top: 0; width: 100%; height: 100%; }
#stage video, #stage iframe { display: block; width: 100%; height: 100%; border: 0; object-fit: fill; pointer-events: none; }
</style>
</head>
<body>
<div id="stage"></div>
<script>
(function () {
  'use strict';
)QVPAGE";

// Must follow the constants, as it uses EMBED, API and NOCOOKIE. A v parameter that is an http(s)
// address ending in a media extension plays in a video element; anything else is an id for the
// embedded player. Both start muted. The volume is applied again every 500 ms, 41 times, because
// the frame or player may not listen yet when a volume arrives. onService tells that the frame has
// left its blank start page by its document no longer being readable from here.
constexpr const char* kBody = R"QVPAGE(  var ORIGINS = [EMBED, NOCOOKIE];
  var DIRECT = /^https?:\/\/[^?#]*\.(webm|mp4|ogv|ogg|m4v|mp3|wav)([?#].*)?$/i;
  var volume = 0;
  var video = null, frame = null, player = null, reached = false, tries = 0;

  function onService() {
    if (!frame) return false;
    try { return !frame.contentWindow.document; } catch (e) { return true; }
  }
  function post(func, args) {
    try {
      frame.contentWindow.postMessage(JSON.stringify({ event: 'command', func: func, args: args, id: '1', channel: 'widget' }), EMBED);
    } catch (e) {}
  }
  function apply() {
    var v = volume;
    if (video) {
      try { video.volume = v / 100; video.muted = v === 0; } catch (e) {}
    }
    if (frame && onService()) {
      if (v === 0) { post('mute', []); } else { post('unMute', []); post('setVolume', [Math.round(v)]); }
    }
    if (player) {
      try {
        if (v === 0) { player.mute(); } else { player.unMute(); player.setVolume(Math.round(v)); }
      } catch (e) {}
    }
  }

  window.qvSetVolume = function (v) {
    v = Number(v);
    if (isNaN(v)) v = 0;
    volume = Math.max(0, Math.min(100, v));
    apply();
  };

  var media = null;
  try { media = new URLSearchParams(location.search).get('v'); } catch (e) {}
  if (!media) return;
  var stage = document.getElementById('stage');

  if (DIRECT.test(media)) {
    video = document.createElement('video');
    video.src = media;
    video.autoplay = true;
    video.loop = true;
    video.controls = false;
    video.muted = true;
    video.playsInline = true;
    video.setAttribute('playsinline', '');
    stage.appendChild(video);
    try {
      var started = video.play();
      if (started && started.catch) started.catch(function () {});
    } catch (e) {}
  } else {
    var id = encodeURIComponent(media);
    var src = EMBED + '/embed/' + id + '?enablejsapi=1&autoplay=1&mute=1&controls=0&disablekb=1&modestbranding=1&rel=0&iv_load_policy=3&playsinline=1&loop=1&playlist=' + id;
    var origin = String(location.origin);
    if (/^https?:\/\//.test(origin) && !/\.local(:\d+)?$/.test(origin) && origin !== 'null') {
      src += '&origin=' + encodeURIComponent(origin);
    }
    frame = document.createElement('iframe');
    frame.setAttribute('allow', 'autoplay; encrypted-media; picture-in-picture');
    frame.setAttribute('frameborder', '0');
    frame.setAttribute('referrerpolicy', 'strict-origin-when-cross-origin');
    frame.src = src;
    stage.appendChild(frame);

    window.onYouTubeIframeAPIReady = function () {
      try {
        player = new window.YT.Player(frame, { events: { onReady: function () { apply(); } } });
      } catch (e) {}
    };
    var api = document.createElement('script');
    api.src = API + '/iframe_api';
    document.head.appendChild(api);
  }

  window.addEventListener('message', function (e) {
    if (ORIGINS.indexOf(e.origin) < 0) return;
    var d;
    try { d = typeof e.data === 'string' ? JSON.parse(e.data) : e.data; } catch (x) { return; }
    if (!d) return;
    if (d.event === 'onError') {
      console.error('qv world screen: YouTube refused the video, error ' + JSON.stringify(d.info) + '  (2=bad id, 5=html5 player, 100=removed/private, 101/150=embedding disabled)');
    } else if (d.event === 'onReady') {
      console.log('qv world screen: player ready');
    } else if (d.event === 'onStateChange') {
      console.log('qv world screen: state ' + JSON.stringify(d.info) + '  (-1 unstarted, 0 ended, 1 playing, 2 paused, 3 buffering, 5 cued)');
    }
  });

  var timer = setInterval(function () {
    tries++;
    apply();
    if (frame && !reached && onService()) {
      reached = true;
      console.log('qv world screen: iframe reached YouTube');
    }
    if (tries >= 41) {
      clearInterval(timer);
      if (frame && !reached) {
        console.error('qv world screen: iframe NEVER reached YouTube in 20 s - the embed did not load (blocked, offline, or the URL was rejected)');
      }
    }
  }, 500);
})();
</script>
</body>
</html>
)QVPAGE";

// The value goes between single quotes without escaping, so it must not hold a quote, a backslash
// or a line break. The name API gives a line of the form var API = '...'; with its own newline.
std::string Constant(const char* name, std::string_view value) {
  return std::string("  var ") + name + " = '" + std::string(value) + "';\n";
}

}  // namespace

const std::string& WorldScreenPageText() {
  // Built on the first call and reused, so the returned reference stays valid until the process
  // ends. The order is fixed: the head opens the function, the constants fill it and the body
  // closes it.
  static const std::string text = std::string(kHead) + Constant("EMBED", kVideoEmbedHost) +
                                  Constant("API", kVideoApiHost) + Constant("NOCOOKIE", kVideoNoCookieHost) + kBody;
  return text;
}

std::string VolumeScript(int volume) {
  // Clamped before formatting, so the number has at most three digits and the script fits the
  // buffer with room to spare.
  const int v = std::clamp(volume, 0, 100);
  char script[512];
  // The two try blocks are separate, so an error in the page's own function does not keep the
  // media elements from being set. These also cover pages without qvSetVolume. Volume 25 sets
  // elements to 0.25, and 0 mutes them as well. The text is a format string, so a literal percent
  // sign added to it would have to be doubled.
  std::snprintf(script, sizeof script,
                "(function(v){try{if(typeof window.qvSetVolume==='function')window.qvSetVolume(v);}catch(e){}"
                "try{var m=document.querySelectorAll('video,audio');for(var i=0;i<m.length;i++){m[i].volume=v/100;"
                "m[i].muted=v<=0;}}catch(e){}})(%d);",
                v);
  return script;
}

}  // namespace qv::ui
