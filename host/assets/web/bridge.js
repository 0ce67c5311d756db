// Host detection and the bridge (the page's only way to the host and the business core).
//
// In the desktop window the shell injects window.__KESTROVA__ before any page script: core.invoke
// (host commands), call (console operations) and window (the window handle). In a browser on
// this machine (kestrova serve) the same object is built here over HTTP POST with the token the
// address carried. Without either there is no host, and start-up fails with
// desktop.host_unavailable.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const TOKEN_KEY = 'kestrova.serve-token';

  function callError(answer) {
    const error = new Error(answer.error.message);
    error.code = answer.error.code;
    return error;
  }

  function httpBridge() {
    if (!/^https?:$/.test(location.protocol)) return null;
    const params = new URLSearchParams(location.search);
    let token = params.get('token');
    if (token) {
      sessionStorage.setItem(TOKEN_KEY, token);
      // The token leaves the address bar (and the history) once it is kept for this tab.
      history.replaceState(null, '', location.pathname + location.hash);
    } else {
      token = sessionStorage.getItem(TOKEN_KEY);
    }
    if (!token) return null;
    // A tab left open across a restart of kestrova serve carries the old token (refused with 403),
    // and one whose server stopped reaches nothing: both say what happened and what to do.
    async function post(path, body) {
      let response;
      try {
        response = await fetch(path, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Kestrova-Token': token },
          body: JSON.stringify(body),
        });
      } catch (unreachable) {
        const error = new Error(K.t('serve.unreachable'));
        error.code = 'serve.unreachable';
        throw error;
      }
      if (response.status === 403) {
        const error = new Error(K.t('serve.expired'));
        error.code = 'serve.expired';
        throw error;
      }
      if (!response.ok) {
        const error = new Error(K.t('serve.failed', { status: response.status }));
        error.code = 'serve.failed';
        throw error;
      }
      return response.json();
    }
    return Object.freeze({
      core: Object.freeze({
        invoke: async (command, args) => {
          const answer = await post('/api/invoke', { command, args: args || {} });
          if ('error' in answer) throw answer.error;
          return answer.ok;
        },
      }),
      call: async (op, args) => {
        const answer = await post('/api/call', { op, args: args || {} });
        if (answer.error) throw callError(answer);
        return answer.ok;
      },
      window: null,
    });
  }

  let bridge;
  K.getDesktopHostBridge = function () {
    if (bridge === undefined) bridge = window.__KESTROVA__ || httpBridge() || null;
    return bridge;
  };
  K.isDesktopHostRuntime = () => K.getDesktopHostBridge() !== null;
  K.isDesktopHostUnavailable = () => K.getDesktopHostBridge() === null;
  K.isDesktopWebBuild = () => true;
  K.getPresentationMode = () => (K.isDesktopHostRuntime() ? 'desktop' : 'mobile');

  K.invoke = function (command, args) {
    const host = K.getDesktopHostBridge();
    if (!host) return Promise.reject(new Error('The desktop host bridge is not available.'));
    return host.core.invoke(command, args);
  };
  K.call = function (op, args) {
    const host = K.getDesktopHostBridge();
    if (!host) return Promise.reject(new Error('The desktop host bridge is not available.'));
    return host.call(op, args);
  };
  K.showDesktopMainWindow = function () {
    if (!K.isDesktopHostRuntime()) return Promise.resolve();
    return K.invoke('desktop_show_main_window');
  };
  // The descriptor's fields plus the window operations, or null (no descriptor or no handle):
  // minimize, toggleMaximize, close, startDragging, setTheme, readState (maximized, fullscreen,
  // pageZoom) and onGeometryChange (a listener of size and state changes; returns its removal).
  let windowHost;
  K.getDesktopWindowHost = function () {
    const chrome = window.__DOVIK_DESKTOP_CHROME__;
    const host = K.getDesktopHostBridge();
    if (!chrome || !host || !host.window) return null;
    if (windowHost) return windowHost;
    const handle = host.window;
    const macos = chrome.platform === 'macos';
    // On macos the page is scaled by the window: inner width / scale factor / the page's width.
    async function pageZoom() {
      if (!macos) return 1;
      const [size, scale] = await Promise.all([handle.innerSize(), handle.scaleFactor()]);
      const zoom = size.width / scale / window.innerWidth;
      return Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
    }
    windowHost = Object.freeze(Object.assign({}, chrome, {
      minimize: () => handle.minimize(),
      toggleMaximize: () => handle.toggleMaximize(),
      close: () => handle.close(),
      startDragging: () => handle.startDragging(),
      setTheme: (theme) => handle.setTheme(theme),
      readState: async () => {
        const [maximized, fullscreen, zoom] = await Promise.all([handle.isMaximized(), handle.isFullscreen(), pageZoom()]);
        return { maximized, fullscreen, pageZoom: zoom };
      },
      onGeometryChange: (listener) => {
        const events = macos ? ['kestrova-window-geometry', 'resize'] : ['kestrova-window-geometry'];
        events.forEach((name) => window.addEventListener(name, listener));
        return () => events.forEach((name) => window.removeEventListener(name, listener));
      },
    }));
    return windowHost;
  };
})();
