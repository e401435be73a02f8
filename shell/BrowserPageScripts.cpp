/*
 * Builds the JavaScript that watches a page for media addresses and for clicks on files. Each
 * script is one self-calling function that swallows its own errors, so a failure in it does not
 * surface in the page. The click script takes its endings from downloadFileExtensions, which the
 * navigation check also uses, so both follow one list.
 */
#include "shell/BrowserPageScripts.h"

#include "shell/BrowserRules.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestro {

// Both finders feed one `seen` set, so an address found twice is posted once. `buffered: true`
// also delivers entries recorded before the observer existed, and the timer catches elements whose
// source is set later.
QString sniffScript()
{
    return QStringLiteral(R"JS(
(function () {
  try {
    var seen = new Set();
    var report = function (url) {
      try {
        if (typeof url !== 'string' || !url || seen.has(url)) return;
        seen.add(url);
        window.__kestroPost({__kestroSniff: true, url: url}, false);
      } catch (e) {}
    };
    try {
      new PerformanceObserver(function (list) {
        try { list.getEntries().forEach(function (entry) { report(entry.name); }); } catch (e) {}
      }).observe({type: 'resource', buffered: true});
    } catch (e) {}
    setInterval(function () {
      try {
        document.querySelectorAll('video, audio, source').forEach(function (element) {
          report(element.currentSrc || element.src || element.getAttribute('src') || '');
        });
      } catch (e) {}
    }, 1000);
  } catch (e) {}
})();
)JS");
}

// Listens in the capture phase, ahead of handlers on the link itself. Without a download
// attribute, "/a/Setup.EXE?v=2" is reduced to "/a/setup.exe", and "exe" is in the list.
QString downloadClickScript()
{
    // Made once: the endings written into the text as a list of quoted texts.
    static const QString script = [] {
        // A compact JSON array of strings is also a JavaScript array literal, so it can stand in
        // for %1 as it is.
        const QByteArray endings =
            QJsonDocument(QJsonArray::fromStringList(downloadFileExtensions())).toJson(QJsonDocument::Compact);
        return QStringLiteral(R"JS(
(function () {
  try {
    if (window.top !== window) return;
  } catch (e) { return; }
  var endings = %1;
  document.addEventListener('click', function (event) {
    try {
      if (event.defaultPrevented || event.button !== 0) return;
      var target = event.target;
      var link = target && target.closest ? target.closest('a[href], area[href]') : null;
      if (!link) return;
      var url = link.href;
      if (typeof url !== 'string' || !/^https?:/i.test(url)) return;
      var named = link.hasAttribute('download');
      if (!named) {
        var path = new URL(url, document.baseURI).pathname.toLowerCase();
        var dot = path.lastIndexOf('.');
        if (dot < 1 || endings.indexOf(path.slice(dot + 1)) < 0) return;
      }
      var name = named ? (link.getAttribute('download') || '') : '';
      if (!window.__kestroPost({__kestroDownload: true, url: url, name: name}, true)) return;
      event.preventDefault();
      event.stopPropagation();
    } catch (e) {}
  }, true);
})();
)JS")
            .arg(QString::fromUtf8(endings));
    }();
    return script;
}

} // namespace kestro
