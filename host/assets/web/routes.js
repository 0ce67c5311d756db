// The route tree of the front end (hash addresses, "#/..."):
//   #/                                 the workspace home (the workspaces and the module tiles)
//   #/modules/<module>                 a module's home: a tile per screen of the module
//   #/modules/<module>/<screen>        a resource's list (or the module's own screen)
//   #/modules/<module>/<screen>/create and #/modules/<module>/<screen>/<id>: its form and record
//   #/modules/<module>/<report>/<filters>  a report opened with filters (a drill-down)
//   #/print/<resource>/<id>            the A4 print view of a document
//   #/workspaces, #/settings, #/profile, #/onboarding, #/assistant[/<chat>], #/feed/<item>,
//   #/settings/<audit|diagnostics|privacy|terms|assistant-usage>, #/settings/help[/<guide>]
// A screen backed by a console resource shows that resource's generic screens, so a module that
// adds a console table gets its routes without front-end code (a resource not named below joins
// its module's list). A screen still to come shows the "not available yet" page, an address
// outside the tree the "page not found" page: never a blank page.
(function () {
  'use strict';
  const K = window.Kestrova;

  // module -> its screens: [screen key, what shows it]. What shows it: a console resource key
  // (its list, form and record screens), 'chart' (the chart of accounts' tree), 'report' (the
  // report viewer of "reports.<screen key>"), 'settings' (the settings screen), 'sell' (the till),
  // 'screen:<name>' (a hand-written screen of K.handScreens), or null (not available yet).
  const MODULES = [
    ['accounting', [
      ['trial-balance', 'report'], ['general-ledger', 'report'], ['profit-and-loss', 'report'],
      ['balance-sheet', 'report'], ['cash-flow', 'report'], ['statement-of-account', 'report'],
      ['chart-of-accounts', 'chart'], ['journal-entries', 'journal-entries'],
      ['opening-balances', 'opening-balances'], ['legacy-openings', 'screen:legacy-openings'],
      ['opening-trial-balances', 'opening-trial-balances'],
      ['fiscal-transfers', 'fiscal-transfers'], ['inventory-closes', 'inventory-closes'],
      ['inventory-counts', 'inventory-counts'], ['book-locks', 'book-locks'],
      ['inventory-value-adjustments', 'inventory-value-adjustments'],
    ]],
    ['stock', [
      ['products', 'products'], ['product-templates', 'product-templates'],
      ['product-attributes', 'product-attributes'], ['categories', 'categories'], ['units', 'units'],
      ['locations', 'locations'], ['price-lists', 'price-lists'], ['recipes', 'recipes'],
      ['production-entries', 'production-entries'], ['transfers', 'inventory-transfers'],
      ['reconciliations', 'stock-reconciliations'], ['stock-alerts', 'stock-alerts'], ['barcodes', null], ['labels', 'screen:labels'],
      ['inventory-stock', 'report'], ['inventory-ledger', 'report'],
    ]],
    ['sales', [
      ['customers', 'customers'], ['invoices', 'invoices'], ['credit-notes', 'credit-notes'],
      ['delivery-notes', 'delivery-notes'], ['accounts-receivable', 'report'],
    ]],
    ['pos', [
      ['sell', 'sell'], ['registers', 'pos-registers'], ['sessions', 'pos-sessions'], ['receipts', null],
      ['returns', 'screen:returns'], ['exchanges', 'screen:exchanges'], ['conflicts', null],
    ]],
    ['purchase', [
      ['vendors', 'vendors'], ['bills', 'bills'], ['debit-notes', 'debit-notes'],
      ['purchase-receipts', 'purchase-receipts'], ['accounts-payable', 'report'],
    ]],
    ['treasury', [
      ['money-accounts', 'money-accounts'], ['payments', 'payments'],
      ['payment-matching', 'payment-matching'], ['items', 'treasury-items'], ['exchange-rates', 'exchange-rates'],
      ['currency-conversions', 'currency-conversions'], ['treasury-statement', 'report'],
    ]],
    ['settings', [
      ['business-profile', 'settings'], ['company-settings', 'settings'], ['general', 'settings'],
      ['users', null], ['activity-log', null], ['invoices', null],
      ['invoice-destinations', 'destinations'], ['point-of-sale', null], ['printers', 'screen:printers'],
      ['printing-defaults', null], ['printing-media', null], ['print-presets', null],
      ['prints', null],
    ]],
  ];

  // The pages outside the modules that are still to come: [first part, second part or '*' for
  // any, or undefined for none].
  const COMING = [
    ['profile'], ['onboarding'], ['assistant'], ['assistant', '*'], ['feed', '*'],
    ['settings', 'audit'], ['settings', 'diagnostics'], ['settings', 'privacy'],
    ['settings', 'terms'], ['settings', 'assistant-usage'], ['settings', 'help'],
    ['settings', 'help', '*'],
  ];

  const hasList = (resource) => resource.operations.some((op) => op.name === resource.key + '.list');

  // The modules with their screens for these resource definitions: [{key, screens: [{key, module,
  // show, resource, hand}]}]; show is 'resource', 'chart', 'report', 'settings', 'sell', 'hand'
  // or null.
  function routeTree(resources) {
    const byKey = new Map(resources.map((resource) => [resource.key, resource]));
    const placed = new Set();
    const screen = (module, key, target) => {
      if (target && target.startsWith('screen:'))
        return { key, module, show: 'hand', resource: null, hand: target.slice('screen:'.length) };
      // A screen still to come takes the resource of its own name once its module publishes one.
      const own = !target && byKey.get(key) && byKey.get(key).module === module ? key : null;
      const resource = target === 'sell' ? null : byKey.get(target === 'chart' ? 'chart-of-accounts' : target === 'report' ? 'reports' : target || own);
      if (resource) placed.add(resource.key);
      let show = null;
      if (target === 'settings') show = 'settings';
      else if (target === 'sell') show = 'sell';
      else if (target === 'report') show = resource && resource.operations.some((op) => op.name === 'reports.' + key) ? 'report' : null;
      else if (target === 'chart' && resource) show = 'chart';
      else if (resource && hasList(resource)) show = 'resource';
      return { key, module, show, resource: resource || null };
    };
    const modules = MODULES.map(([module, screens]) => ({
      key: module,
      screens: screens.map(([key, target]) => screen(module, key, target)),
    }));
    for (const resource of resources) {
      const module = modules.find((entry) => entry.key === resource.module);
      if (!module || placed.has(resource.key) || !hasList(resource)) continue;
      module.screens.push(screen(module.key, resource.key, resource.key));
    }
    return modules;
  }

  K.modulePath = (module) => '#/modules/' + module;
  K.screenPath = (screen) => K.modulePath(screen.module) + '/' + screen.key;
  // The route tree for the loaded resource definitions; K.resourcePath answers from the last one.
  let tree = [];
  K.buildRoutes = function (resources) {
    tree = routeTree(resources);
    return tree;
  };
  // The address of a console resource's list screen.
  K.resourcePath = function (key) {
    for (const module of tree)
      for (const screen of module.screens)
        if (screen.resource && screen.resource.key === key && screen.show === 'resource')
          return K.screenPath(screen);
    return '#/modules/unknown/' + key;
  };

  // What an address shows: {kind, ...}. kinds: 'home', 'workspaces', 'settings', 'module'
  // (module), 'screen' (screen, id: undefined, 'create' or the record id), 'print' (resource, id),
  // 'unavailable' (title,
  // back), 'notFound'.
  K.matchRoute = function (hash, modules) {
    const parts = hash.replace(/^#\/?/, '').split('/').filter(Boolean).map(decodeURIComponent);
    if (parts.length === 0) return { kind: 'home' };
    if (parts.length === 1 && parts[0] === 'workspaces') return { kind: 'workspaces' };
    if (parts.length === 1 && parts[0] === 'settings') return { kind: 'settings' };
    if (parts.length === 3 && parts[0] === 'print' && /^\d+$/.test(parts[2])) return { kind: 'print', resource: parts[1], id: parts[2] };
    if (parts[0] === 'modules') {
      const module = modules.find((entry) => entry.key === parts[1]);
      if (!module || parts.length > 4) return { kind: 'notFound' };
      if (parts.length === 2) return { kind: 'module', module };
      const screen = module.screens.find((entry) => entry.key === parts[2]);
      if (!screen) return { kind: 'notFound' };
      if (!screen.show)
        return { kind: 'unavailable', title: K.t('route.' + screen.key), back: K.modulePath(module.key) };
      // A report's fourth part is the filters it opens with (K.reportPath).
      if (parts.length === 4 && screen.show !== 'resource' && screen.show !== 'report') return { kind: 'notFound' };
      if (screen.show === 'hand' && !(K.handScreens && K.handScreens[screen.hand]))
        return { kind: 'unavailable', title: K.t('route.' + screen.key), back: K.modulePath(module.key) };
      return { kind: 'screen', screen, id: parts[3] };
    }
    const coming = COMING.some((route) => route.length === parts.length &&
      route.every((part, index) => part === '*' || part === parts[index]));
    if (coming) return { kind: 'unavailable', title: K.t('route.' + parts.slice(0, 2).join('-')), back: '#/' };
    return { kind: 'notFound' };
  };
})();
