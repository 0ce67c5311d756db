// The application: start-up (language, reveal, workspace), navigation, and the screens no
// resource definition describes: the workspace picker, settings and the chart of accounts' tree
// (the document editor, payments, reports and the dashboard have modules of their own).
(function () {
  'use strict';
  const K = window.Kestrova;
  const { html, render, useState, useEffect } = window.htmPreact;
  const t = (key) => K.t(key);

  function useLanguage() {
    const [language, setLanguage] = useState(K.language());
    useEffect(() => K.onLanguage(setLanguage), []);
    return language;
  }
  function useHash() {
    const [hash, setHash] = useState(location.hash);
    useEffect(() => {
      const listener = () => setHash(location.hash);
      window.addEventListener('hashchange', listener);
      return () => window.removeEventListener('hashchange', listener);
    }, []);
    return hash;
  }

  // ---- workspaces ---------------------------------------------------------------------------
  function WorkspacePicker({ workspaces, reload }) {
    const [error, setError] = useState(null);
    const [renaming, setRenaming] = useState(null);
    const run = (op, args) => K.call(op, args).then(reload).catch(setError);
    return html`<section class="screen" data-screen="workspaces">
      <header class="screen-head"><h1>${t('workspaces.title')}</h1></header>
      <${K.ErrorLine} error=${error} />
      <table class="list workspaces">
        <tbody>
          ${workspaces.profiles.map((profile) => html`<tr data-workspace=${profile.id} class=${profile.active ? 'active' : ''}>
            <td><span class="swatch" style=${'background:' + profile.color}></span></td>
            <td class="label">${renaming === profile.id
              ? html`<form onSubmit=${(e) => { e.preventDefault(); setRenaming(null); run('workspaces.rename', { id: profile.id, label: e.target.elements.label.value }); }}>
                  <input name="label" value=${profile.label} /><button type="submit">${t('common.save')}</button></form>`
              : profile.label}</td>
            <td>${profile.active ? t('workspaces.active') : ''}</td>
            <td>${t(profile.activationState === 'activated' ? 'workspaces.activated' : 'workspaces.draft')}</td>
            <td class="buttons">
              ${!profile.active && html`<button type="button" data-action="switch" onClick=${() => run('workspaces.switch', { id: profile.id })}>${t('workspaces.switch')}</button>`}
              ${profile.active && profile.activationState !== 'activated' && html`<button type="button" class="primary" data-action="activate" onClick=${() => run('workspaces.activate', {})}>${t('workspaces.activate')}</button>`}
              <button type="button" data-action="rename" onClick=${() => setRenaming(profile.id)}>${t('workspaces.rename')}</button>
              ${profile.activationState !== 'activated' && !profile.active && html`<button type="button" class="danger" data-action="delete" onClick=${() => run('workspaces.delete', { id: profile.id })}>${t('workspaces.delete')}</button>`}
            </td>
          </tr>`)}
        </tbody>
      </table>
      <form class="toolbar" data-form="new-workspace" onSubmit=${(e) => { e.preventDefault(); const label = e.target.elements.label.value; e.target.reset(); run('workspaces.create', { label }); }}>
        <label class="field"><span>${t('workspaces.new')}</span><input name="label" placeholder=${t('workspaces.label')} /></label>
        <button type="submit" class="primary">${t('workspaces.create')}</button>
      </form>
    </section>`;
  }

  // ---- settings -----------------------------------------------------------------------------
  function Settings({ ready }) {
    const language = useLanguage();
    const [settings, setSettings] = useState(null);
    const [currencies, setCurrencies] = useState(null);
    const [error, setError] = useState(null);
    const [notice, setNotice] = useState('');
    const load = () => {
      if (!ready) return;
      K.call('workspace.settings').then(setSettings).catch(setError);
      K.call('workspace.currencies').then(setCurrencies).catch(setError);
    };
    useEffect(load, [ready]);
    // Runs the calls in order; the notice shows once all of them are stored.
    const save = async (...calls) => {
      setError(null);
      setNotice('');
      try {
        for (const [op, args] of calls) await K.call(op, args);
        setNotice(t('settings.saved'));
        load();
      } catch (failure) {
        setError(failure);
      }
    };
    async function setLanguage(value) {
      try {
        const answer = await K.call('app.set-language', { language: value });
        K.applyLanguage(answer.language);
      } catch (failure) {
        setError(failure);
      }
    }
    return html`<section class="screen" data-screen="settings">
      <header class="screen-head"><h1>${t('settings.title')}</h1></header>
      <${K.ErrorLine} error=${error} />
      ${notice && html`<p class="notice" role="status">${notice}</p>`}
      <label class="field"><span>${t('settings.language')}</span>
        <select name="language" value=${language} onChange=${(e) => setLanguage(e.target.value)}>
          <option value="en">English</option><option value="ar">العربية</option>
        </select></label>
      ${!ready && html`<p class="muted">${t('workspaces.draftNotice')}</p>`}
      ${settings && currencies && html`
        <form class="form" data-form="currency" onSubmit=${(e) => { e.preventDefault(); const f = e.target.elements;
            const codes = f.enabled.value.split(',').map((s) => s.trim().toUpperCase()).filter(Boolean);
            save(['workspace.set-enabled-currencies', { codes }], ['workspace.set-currency', { code: f.currency.value.toUpperCase() }]); }}>
          <label class="field"><span>${t('settings.currency')}</span>
            <input name="currency" dir="ltr" maxlength="3" class="currency" value=${settings.currency} /></label>
          <label class="field"><span>${t('settings.enabledCurrencies')}</span>
            <input name="enabled" dir="ltr" value=${currencies.enabledCurrencies.join(', ')} /></label>
          <div class="buttons"><button type="submit" class="primary">${t('common.save')}</button></div>
        </form>
        <h2>${t('settings.profile')}</h2>
        <form class="form" data-form="profile" onSubmit=${(e) => { e.preventDefault(); const f = e.target.elements;
            save(['workspace.set-profile', { businessName: f.businessName.value, businessAddress: f.businessAddress.value, businessPhone: f.businessPhone.value }]); }}>
          ${['businessName', 'businessAddress', 'businessPhone'].map((name) => html`<label class="field">
            <span>${K.fieldLabel(name)}</span><input name=${name} dir="auto" value=${settings[name]} /></label>`)}
          <div class="buttons"><button type="submit" class="primary">${t('common.save')}</button></div>
        </form>`}
    </section>`;
  }

  // ---- chart of accounts --------------------------------------------------------------------
  function ChartTree({ resource }) {
    const [accounts, setAccounts] = useState([]);
    const [selected, setSelected] = useState(null);
    const [mode, setMode] = useState(null);
    const [error, setError] = useState(null);
    const load = () => K.call('chart-of-accounts.list', {}).then(setAccounts).catch(setError);
    useEffect(load, []);
    const children = (parent) => accounts.filter((account) => (account.parentAccountId || null) === parent);
    const account = accounts.find((a) => a.id === selected) || null;
    const done = () => { setMode(null); load(); };
    function node(entry) {
      const kids = children(entry.id);
      return html`<li>
        <button type="button" class=${'node' + (entry.id === selected ? ' selected' : '')} data-account=${entry.id}
          onClick=${() => { setSelected(entry.id); setMode(null); }}>
          <bdi class="number">${entry.accountNumber || ''}</bdi> ${K.localName(entry.names)}</button>
        ${kids.length > 0 && html`<ul>${kids.map(node)}</ul>`}
      </li>`;
    }
    const op = (name) => K.operation(resource, name);
    return html`<section class="screen split" data-screen="chart">
      <div class="tree"><h1>${t('nav.chart')}</h1><${K.ErrorLine} error=${error} /><ul>${children(null).map(node)}</ul></div>
      <div class="pane">
        ${!account && html`<p class="muted">${t('chart.select')}</p>`}
        ${account && html`<h2>${K.localName(account.names)}</h2>
          <dl class="detail">${resource.fields.filter((field) => field.inRecord !== false && K.displayOf(field) !== 'internal').map((field) => html`<dt>${K.label(field)}</dt>
            <dd><${K.Value} field=${field} value=${account[field.name]} record=${account} /></dd>`)}</dl>
          <div class="buttons">
            <button type="button" onClick=${() => setMode('rename')}>${t('chart.rename')}</button>
            <button type="button" onClick=${() => setMode('move')}>${t('chart.move')}</button>
            ${account.isGroup && html`<button type="button" onClick=${() => setMode('child')}>${t('chart.addChild')}</button>`}
          </div>
          ${mode === 'rename' && html`<${K.OperationForm} key="rename" op=${op('update')} initial=${account} hidden=${['id']} onDone=${done} onCancel=${() => setMode(null)} />`}
          ${mode === 'move' && html`<${K.OperationForm} key="move" op=${op('move')} initial=${{ id: account.id }} hidden=${['id']} onDone=${done} onCancel=${() => setMode(null)} />`}
          ${mode === 'child' && html`<${K.OperationForm} key="child" op=${op('create')} initial=${{ parentAccountId: account.id }} hidden=${['parentAccountId']} onDone=${done} onCancel=${() => setMode(null)} />`}`}
      </div>
    </section>`;
  }

  // ---- the frame ----------------------------------------------------------------------------
  // The window's own title bar (the main window has no system one): the title, and except on
  // macos the minimise, maximise or restore and close buttons. A primary press on a part that is
  // not interactive moves the window; a double press toggles maximise. Laid out left to right in
  // every language.
  const kNoDrag = 'button, a, input, select, textarea, label, summary, [role=button], [role=link], ' +
    '[role=menuitem], [role=tab], [role=checkbox], [role=switch], [contenteditable=""], ' +
    '[contenteditable=true], [tabindex], [data-dovik-no-drag]';
  function TitleBar() {
    const host = K.getDesktopWindowHost();
    const [state, setState] = useState({ maximized: false, fullscreen: false, pageZoom: 1 });
    useEffect(() => {
      if (!host) return undefined;
      const read = () => host.readState().then(setState).catch(() => {});
      read();
      host.setTheme('light').catch(() => {});
      return host.onGeometryChange(read);
    }, []);
    if (!host) return null;
    const macos = host.platform === 'macos';
    const press = (event) => {
      if (event.button !== 0 || event.target.closest(kNoDrag)) return;
      event.preventDefault();
      (event.detail === 2 ? host.toggleMaximize() : host.startDragging()).catch(() => {});
    };
    const act = (operation) => () => operation().catch(() => {});
    const style = macos && state.pageZoom !== 1 ? 'zoom:' + 1 / state.pageZoom : '';
    return html`<div class="titlebar" data-dovik-window-titlebar=${host.platform} dir="ltr" style=${style}
        data-maximized=${state.maximized ? 'true' : 'false'} onMouseDown=${press}>
      ${macos && !state.fullscreen && html`<div class="traffic-lights"></div>`}
      <div class="title">${host.title}</div>
      ${!macos && html`<div class="window-buttons">
        <button type="button" data-window-action="minimize" title=${t('window.minimize')} onClick=${act(host.minimize)}>\u2013</button>
        <button type="button" data-window-action="toggle-maximize" title=${t(state.maximized ? 'window.restore' : 'window.maximize')}
          onClick=${act(host.toggleMaximize)}>${state.maximized ? '\u2750' : '\u25a1'}</button>
        <button type="button" class="close" data-window-action="close" title=${t('window.close')} onClick=${act(host.close)}>\u2715</button>
      </div>`}
    </div>`;
  }

  function Navigation({ modules, workspaces }) {
    const active = workspaces.profiles.find((p) => p.active);
    return html`<nav class="sidebar">
      <div class="brand">${t('app.title')}</div>
      ${active && html`<div class="current-workspace" data-workspace=${active.id}>${active.label}</div>`}
      <a href="#/workspaces">${t('nav.workspaces')}</a>
      <a href="#/settings">${t('nav.settings')}</a>
      ${modules.map((module) => html`<div class="module">
        <a class="module-title" href=${K.modulePath(module.key)} data-module=${module.key}>${t('module.' + module.key)}</a>
        ${module.screens.filter((screen) => ['resource', 'chart', 'hand', 'sell'].includes(screen.show)).map((screen) => html`
          <a href=${K.screenPath(screen)} data-resource=${screen.resource ? screen.resource.key : null} data-route=${screen.key}>${screenTitle(screen)}</a>`)}
      </div>`)}
    </nav>`;
  }

  const screenTitle = (screen) => (screen.resource ? K.resourceTitle(screen.resource.key) : t('route.' + screen.key));

  // A module's home: a tile per screen; the screens still to come say so on their tile.
  function ModuleHome({ module }) {
    return html`<section class="screen" data-screen="module" data-module=${module.key}>
      <header class="screen-head"><h1>${t('module.' + module.key)}</h1></header>
      <div class="tiles">${module.screens.map((screen) => html`
        <a class=${'tile' + (screen.show ? '' : ' coming')} href=${K.screenPath(screen)} data-route=${screen.key}>
          <span>${screenTitle(screen)}</span>
          ${!screen.show && html`<small>${t('route.comingSoon')}</small>`}
        </a>`)}</div>
    </section>`;
  }

  function ModuleTiles({ modules }) {
    return html`<section class="screen" data-screen="modules"><div class="tiles">
      ${modules.map((module) => html`<a class="tile" href=${K.modulePath(module.key)} data-module=${module.key}>
        <span>${t('module.' + module.key)}</span></a>`)}
    </div></section>`;
  }

  function Unavailable({ title, back }) {
    return html`<section class="screen" data-screen="unavailable">
      <header class="screen-head"><h1>${title}</h1></header>
      <p class="notice">${t('route.unavailable')}</p>
      <a class="button" href=${back}>${t('common.back')}</a>
    </section>`;
  }

  function NotFound() {
    return html`<section class="screen" data-screen="not-found">
      <header class="screen-head"><h1>${t('route.notFound')}</h1></header>
      <a class="button" href="#/">${t('route.home')}</a>
    </section>`;
  }

  // ---- notices of the ready workspace ---------------------------------------------------------
  // The host keeps the notices of the ready workspace's services (low stock); the desktop window
  // is told when one waits (the "kestrova-notice" event), a browser page looks every 15 seconds.
  const kNoticePollMs = 15000;
  const kFlashMs = 8000;
  let showFlash = () => {};

  async function takeNotices() {
    const notices = await K.call('app.notices');
    for (const notice of notices) {
      if (notice.kind !== 'lowStock') continue;
      for (const id of notice.productIds) {
        const product = await K.call('products.get', { id }).catch(() => null);
        showFlash(t('notices.lowStock') + ': ' + (product ? product.name : '#' + id));
      }
    }
  }

  function useWorkspaceServices(workspaceId, ready) {
    useEffect(() => {
      if (!ready) return undefined;
      const take = () => takeNotices().catch(() => {});
      K.call('app.workspace-ready').then(take).catch(() => {});
      const host = K.getDesktopHostBridge();
      if (host && host.window) {
        window.addEventListener('kestrova-notice', take);
        return () => window.removeEventListener('kestrova-notice', take);
      }
      const timer = setInterval(take, kNoticePollMs);
      return () => clearInterval(timer);
    }, [workspaceId, ready]);
  }

  function FlashMessages() {
    const [messages, setMessages] = useState([]);
    useEffect(() => {
      let next = 0;
      showFlash = (text) => {
        const id = ++next;
        setMessages((shown) => [...shown, { id, text }]);
        setTimeout(() => setMessages((shown) => shown.filter((message) => message.id !== id)), kFlashMs);
      };
      return () => { showFlash = () => {}; };
    }, []);
    return html`<div class="flash-messages" data-dovik-flash-messages="">
      ${messages.map((message) => html`<div class="flash" role="status" key=${message.id}>${message.text}</div>`)}
    </div>`;
  }

  // ---- routes -------------------------------------------------------------------------------
  function Main({ data, reload }) {
    const hash = useHash();
    useLanguage();
    const active = data.workspaces.profiles.find((p) => p.active);
    const ready = !!active && active.activationState === 'activated';
    useWorkspaceServices(active ? active.id : null, ready);
    const modules = K.buildRoutes(data.resources);
    const route = K.matchRoute(hash, modules);
    const picker = html`<${WorkspacePicker} workspaces=${data.workspaces} reload=${reload} />`;
    let screen;
    if (route.kind === 'settings') screen = html`<${Settings} ready=${ready} />`;
    else if (route.kind === 'notFound') screen = html`<${NotFound} />`;
    else if (route.kind === 'unavailable') screen = html`<${Unavailable} title=${route.title} back=${route.back} />`;
    else if (!ready || route.kind === 'workspaces') screen = picker;
    else if (route.kind === 'home') screen = html`<${K.Dashboard} key=${active.id} /><${ModuleTiles} modules=${modules} />`;
    else if (route.kind === 'module') screen = html`<${ModuleHome} module=${route.module} />`;
    else if (route.kind === 'print') screen = html`<${K.PrintView} key=${route.resource + '/' + route.id} resourceKey=${route.resource} id=${route.id} />`;
    else if (route.screen.show === 'settings') screen = html`<${Settings} ready=${ready} />`;
    else if (route.screen.show === 'chart') screen = html`<${ChartTree} resource=${route.screen.resource} />`;
    else if (route.screen.show === 'hand') screen = html`<${K.handScreens[route.screen.hand]} key=${route.screen.key} />`;
    else if (route.screen.show === 'sell') screen = html`<${K.SellScreen} key=${active.id} />`;
    else if (route.screen.show === 'report') screen = html`<${K.ReportViewer} key=${route.screen.key + '/' + (route.id || '')} reportKey=${route.screen.key} preset=${route.id} />`;
    else {
      const resource = route.screen.resource;
      screen = html`<${K.ResourceScreen} key=${resource.key + '/' + (route.id || '')} resource=${resource} id=${route.id} />`;
    }
    return html`<div class="layout">
      <${Navigation} modules=${modules} workspaces=${data.workspaces} />
      <main class="content" key=${data.workspaces.activeAccountId || ''}>
        ${!ready && route.kind !== 'settings' && html`<p class="notice">${t('workspaces.draftNotice')}</p>`}
        ${screen}
      </main>
      <${FlashMessages} />
    </div>`;
  }

  // ---- start-up -----------------------------------------------------------------------------
  // initialise (language, reveal, host check) -> load (workspaces, definitions) -> ready; an
  // error shows the start-up boundary with Retry. The window is revealed on ready or on error.
  async function initializeApplication() {
    let language = null;
    try {
      language = localStorage.getItem('local');
    } catch (error) {
      language = null;
    }
    if (language !== 'ar' && language !== 'en')
      language = (navigator.language || '').toLowerCase().startsWith('ar') ? 'ar' : 'en';
    K.applyLanguage(language);
    K.showDesktopMainWindow().catch(() => {});
    if (K.isDesktopHostUnavailable()) {
      const error = new Error(t('startup.failed'));
      error.code = 'desktop.host_unavailable';
      throw error;
    }
    // The host keeps the choice (new workspaces seed their names in it).
    const stored = await K.call('app.language');
    K.applyLanguage(stored.language);
  }
  async function loadApplicationWorkspace() {
    const [workspaces, resources] = await Promise.all([K.call('workspaces.list'), K.call('console.describe')]);
    K.setDefinitions(resources);
    const active = workspaces.profiles.find((p) => p.active);
    if (active && active.activationState === 'activated') await K.loadCurrencies();
    return { workspaces, resources };
  }

  // The start-up runs from the moment this script runs, not from an effect: effects wait for an
  // animation frame, and a hidden window paints none (the wait would end only on a time-out).
  const root = document.getElementById('root');
  let starting = null;
  function show(state) {
    render(html`<${App} state=${state} />`, root);
  }
  function reload() {
    return loadApplicationWorkspace().then((data) => show({ phase: 'ready', data }));
  }
  function start() {
    if (starting) return starting;
    show({ phase: 'starting' });
    starting = (async () => {
      try {
        await initializeApplication();
        show({ phase: 'ready', data: await loadApplicationWorkspace() });
      } catch (error) {
        show({ phase: 'failed', error });
      }
      starting = null;
      K.showDesktopMainWindow().catch(() => {});
    })();
    return starting;
  }

  function App({ state }) {
    let body;
    if (state.phase === 'ready') body = html`<${Main} data=${state.data} reload=${reload} />`;
    else if (state.phase === 'failed')
      body = html`<div class="boundary" data-startup="failed"><p>${t('startup.failed')}</p>
        <${K.ErrorLine} error=${state.error.code === 'desktop.host_unavailable' ? null : state.error} />
        <button type="button" onClick=${start}>${t('startup.retry')}</button></div>`;
    else body = html`<div class="boundary" data-startup="loading">${t('startup.loading')}</div>`;
    return html`<${TitleBar} />${body}`;
  }

  document.documentElement.setAttribute('data-desktop-scrollbars', '');
  start();
})();
