import QtQuick
import QtWebEngine
import QtWebChannel

// The in-app browser's one page control. `host` hears its events; `messages`
// is the only object the page scripts' world reaches over the channel, and
// the page's own scripts reach nothing.
WebEngineView {
    id: view
    property QtObject host
    property QtObject messages
    visible: false
    settings.javascriptEnabled: host ? host.javaScriptEnabled : true
    webChannel: WebChannel { id: channel }
    webChannelWorld: WebEngineScript.ApplicationWorld

    function addScript(name, source) {
        let script = WebEngine.script()
        script.name = name
        script.sourceCode = source
        script.injectionPoint = WebEngineScript.DocumentCreation
        script.worldId = WebEngineScript.ApplicationWorld
        script.runsOnSubFrames = true
        view.userScripts.insert(script)
    }
    function evaluate(script, token) {
        view.runJavaScript(script, WebEngineScript.ApplicationWorld, function (result) {
            view.host.scriptDone(token, result === undefined ? null : result)
        })
    }

    onUrlChanged: host.pageUrlChanged(view.url.toString())
    onLoadingChanged: (info) => host.pageLoading(info.status === WebEngineView.LoadStartedStatus)
    onCanGoBackChanged: host.pageHistory(view.canGoBack, view.canGoForward)
    onCanGoForwardChanged: host.pageHistory(view.canGoBack, view.canGoForward)
    // A file to download never loads: the browser hands its address back.
    onNavigationRequested: (request) => {
        if (request.isMainFrame && host.isDownloadAddress(request.url.toString())) {
            request.reject()
            host.pageUrlChanged(request.url.toString())
        }
    }
    // Pop-ups and target=_blank open here.
    onNewWindowRequested: (request) => { view.url = request.requestedUrl }
    onRenderProcessTerminated: (status, exitCode) => host.renderGone(status, exitCode)
    Connections {
        target: view.profile
        function onDownloadRequested(download) { view.host.pageDownload(download) }
    }
    Component.onCompleted: channel.registerObject("kestroBrowser", view.messages)
}
