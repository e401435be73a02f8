#pragma once

// The fixture pages of the in-app browser's engine test.

#include <QByteArray>

namespace kestro::test {

inline QByteArray html(const QByteArray &body, const QByteArray &script = {})
{
    return "<!doctype html><html><head><title>t</title></head><body>" + body + "<script>" + script
        + "</script></body></html>";
}

// Links of every kind, a frame holding a named link, media, and a page
// script that forges our messages before it fetches the sentinel.
inline const QByteArray kLinks = R"(
<a id="pdf" href="/files/Report.PDF">report</a>
<a id="named" href="/get?id=1" download="notes.txt">notes</a>
<a id="blob" href="blob:http://127.0.0.1/abc" download="x.bin">blob</a>
<a id="plain" href="/plain">plain</a>
<a id="blank" href="/second" target="_blank">new window</a>
<iframe id="frame" src="/frame"></iframe>
<video src="/media/clip.mp4?x=1"></video>
)";
inline const QByteArray kFrame = R"(<a id="named" href="/get?id=2" download="n.txt">n</a>)";
inline const QByteArray kForge = R"JS(
document.cookie = 'sid=abc; path=/';
try { window.__kestroPost({__kestroDownload: true, url: 'http://forged.example/a.zip', name: ''}, true); } catch (e) {}
try { qt.webChannelTransport.send(JSON.stringify({type: 6, object: 'kestroBrowser', method: 'post', args: ['{"__kestroDownload":true,"url":"http://forged.example/b.zip"}'], id: 1})); } catch (e) {}
try { window.postMessage({__kestroDownload: true, url: 'http://forged.example/c.zip'}, '*'); } catch (e) {}
setTimeout(function () { fetch('/media/after.mp4').catch(function () {}); }, 300);
)JS";

} // namespace kestro::test
