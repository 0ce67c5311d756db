// Printer set-up and label printing.
//
// Set-up: a register's receipt printer, or the label printer, chosen from the printers installed
// on this machine (the spooler's queues) or the network printers found around it (or typed by
// address), with its paper, checked and sent a test page; the choice is saved with
// printers.configure under the register's sync id (the label printer under "labels"), which is
// where the till's prints look for it. Labels: products chosen from the list, copies of each, one
// sheet sent to the label printer. Prices on labels are the console's, shown at their currency's
// precision.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect, useRef } = window.htmPreact;
  const t = (key, values) => K.t(key, values);
  K.handScreens = K.handScreens || {};

  const LABELS = 'labels';
  // The network models the host drives over raw TCP: one for receipts, one for labels.
  const NETWORK_MODELS = { receipt: 'xprinter-xp-k200', label: 'xprinter-xp-300b' };
  // Receipt rolls: width, printable width and left margin (mm), at 203 dpi.
  const ROLLS = [
    { widthMm: 80, printableWidthMm: 72, leftMm: 4 },
    { widthMm: 58, printableWidthMm: 48, leftMm: 5 },
  ];
  const LABEL_STOCK = { widthMm: '50', heightMm: '30', columns: '1', columnGapMm: '2', rowGapMm: '3' };

  const number = (text) => Number(K.normalizeDecimal(text));
  const positive = (text) => K.isDecimal(text) && number(text) > 0;

  // The configuration the host keeps for a choice of printer and paper.
  function configurationOf(choice, paper, labelStock, autoPrint) {
    const network = choice.adapter === 'network-tcp';
    const configuration = {
      schemaVersion: 1,
      adapter: choice.adapter,
      printerId: choice.printerId,
      revision: 'r' + Date.now().toString(36),
      autoPrint: !!autoPrint,
    };
    if (network) configuration.modelId = choice.modelId;
    if (!labelStock) {
      const roll = ROLLS.find((entry) => String(entry.widthMm) === String(paper)) || ROLLS[0];
      configuration.paper = { widthMm: roll.widthMm, dpi: 203, printableWidthMm: roll.printableWidthMm,
        leftMm: roll.leftMm, topMm: 3, bottomMm: 5 };
      return configuration;
    }
    for (const name of Object.keys(LABEL_STOCK))
      if (!positive(labelStock[name]) && !(name === 'columnGapMm' && number(labelStock[name]) === 0))
        throw { message: t('printers.invalidStock') };
    const columns = Math.max(1, Math.round(number(labelStock.columns)));
    const width = columns * number(labelStock.widthMm) + (columns - 1) * number(labelStock.columnGapMm);
    configuration.paper = { widthMm: width + 2, dpi: 203, printableWidthMm: width, leftMm: 1, topMm: 0, bottomMm: 0 };
    configuration.labelStock = {
      schemaVersion: 1, tracking: 'gap', columns, widthMm: number(labelStock.widthMm),
      heightMm: number(labelStock.heightMm), columnGapMm: number(labelStock.columnGapMm),
      rowGapMm: number(labelStock.rowGapMm), offsetXmm: 0, offsetYmm: 0, paddingMm: 1.5,
      showName: true, showCode: true,
    };
    return configuration;
  }

  // The printer a stored configuration names, as a choice of the lists.
  const choiceOf = (configuration) => configuration && {
    adapter: configuration.adapter, printerId: configuration.printerId, modelId: configuration.modelId,
    name: configuration.printerId,
  };
  const sameChoice = (a, b) => !!a && !!b && a.adapter === b.adapter && a.printerId === b.printerId;

  function PrinterList({ kind, printers, chosen, onChoose }) {
    if (!printers) return null;
    if (printers.length === 0) return html`<p class="muted" data-printers-empty=${kind}>${t('printers.none')}</p>`;
    return html`<ul class="printer-list" data-printers=${kind}>${printers.map((printer) => html`<li>
      <button type="button" class=${'printer' + (sameChoice(printer, chosen) ? ' chosen' : '')} data-printer=${printer.printerId}
        aria-pressed=${sameChoice(printer, chosen) ? 'true' : 'false'} onClick=${() => onChoose(printer)}>
        <bdi dir="auto">${printer.name}</bdi>
        ${printer.detail && html`<small dir="ltr">${printer.detail}</small>`}</button></li>`)}</ul>`;
  }

  function PrintersScreen() {
    const [registers, setRegisters] = useState([]);
    const [target, setTarget] = useState('');
    const [stored, setStored] = useState(undefined);
    const [installed, setInstalled] = useState(null);
    const [network, setNetwork] = useState(null);
    const [address, setAddress] = useState('');
    const [chosen, setChosen] = useState(null);
    const [paper, setPaper] = useState('80');
    const [stock, setStock] = useState(LABEL_STOCK);
    const [autoPrint, setAutoPrint] = useState(true);
    const [notice, setNotice] = useState('');
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState('');
    const labels = target === LABELS;

    useEffect(() => {
      K.call('pos-registers.list', {}).then((answer) => {
        const items = (answer && answer.items) || [];
        setRegisters(items);
        setTarget(items.length ? items[0].syncId : LABELS);
      }).catch((failure) => { setError(failure); setTarget(LABELS); });
      listInstalled();
    }, []);
    // The target whose printer the person picked by hand since it was shown: the stored
    // configuration arriving later must not undo that pick.
    const pickedFor = useRef(null);
    useEffect(() => {
      if (!target) return undefined;
      let current = true;
      pickedFor.current = null;
      setStored(undefined);
      setNotice('');
      K.call('printers.get', { register: target }).then((answer) => {
        if (!current) return;
        const configuration = answer && answer.configuration;
        setStored(configuration || null);
        if (pickedFor.current === target) return;
        setChosen(choiceOf(configuration));
        if (configuration && configuration.paper && !configuration.labelStock) setPaper(String(configuration.paper.widthMm));
        if (configuration && configuration.labelStock) {
          const s = configuration.labelStock;
          setStock({ widthMm: String(s.widthMm), heightMm: String(s.heightMm), columns: String(s.columns),
            columnGapMm: String(s.columnGapMm), rowGapMm: String(s.rowGapMm) });
        }
        setAutoPrint(configuration ? !!configuration.autoPrint : !labels);
      }).catch((failure) => { if (current) { setStored(null); setError(failure); } });
      return () => { current = false; };
    }, [target]);

    async function run(what, job) {
      setBusy(what);
      setError(null);
      setNotice('');
      try {
        await job();
      } catch (failure) {
        setError(failure);
      }
      setBusy('');
    }
    const listInstalled = () => run('installed', async () => {
      const queues = await K.call('printers.installed');
      setInstalled(queues.map((queue) => ({ adapter: 'os-queue', printerId: queue.id, name: queue.name,
        detail: queue.id !== queue.name ? queue.id : '' })));
    });
    const findNetwork = () => run('network', async () => {
      const found = await K.call('printers.network-discover');
      setNetwork(found.map((printer) => ({ adapter: 'network-tcp', printerId: printer.id, name: printer.name, detail: printer.id })));
    });
    const modelFor = () => (labels ? NETWORK_MODELS.label : NETWORK_MODELS.receipt);
    const choose = (printer) => {
      pickedFor.current = target;
      setNotice('');
      setChosen(printer.adapter === 'network-tcp' ? Object.assign({}, printer, { modelId: modelFor() }) : printer);
    };
    function typedAddress(e) {
      e.preventDefault();
      const text = address.trim();
      if (!text) return;
      const printerId = /^tcp:\/\//.test(text) ? text : 'tcp://' + (text.includes(':') ? text : text + ':9100');
      choose({ adapter: 'network-tcp', printerId, name: text, detail: printerId });
    }

    const configuration = () => configurationOf(chosen, paper, labels ? stock : null, autoPrint);
    const save = () => run('save', async () => {
      if (!chosen) throw { message: t('printers.chooseFirst') };
      const saved = configuration();
      await K.call('printers.configure', { register: target, configuration: saved });
      setStored(saved);
      setNotice(t('printers.saved'));
    });
    // A network printer is checked (and a label printer switched to its language) before it is
    // saved; a queue is checked by the test page.
    const check = () => run('check', async () => {
      if (!chosen || chosen.adapter !== 'network-tcp') throw { message: t('printers.checkNetworkOnly') };
      await K.call('printers.network-check', { endpoint: chosen.printerId, modelId: chosen.modelId || modelFor() });
      setNotice(t('printers.checked'));
    });
    const testPage = () => run('test', async () => {
      if (!chosen) throw { message: t('printers.chooseFirst') };
      let attempt;
      if (chosen.adapter === 'network-tcp') {
        attempt = await K.call('printers.network-test', { endpoint: chosen.printerId, modelId: chosen.modelId || modelFor() });
      } else {
        if (!sameChoice(choiceOf(stored), chosen)) throw { message: t('printers.saveFirst') };
        attempt = await K.call('prints.test-page', { register: target, locale: K.language() });
      }
      setNotice(t(attempt && attempt.status === 'accepted' ? 'printers.testSent' : 'printers.testUnknown'));
    });

    K.useShortcuts({ F2: listInstalled, F3: findNetwork, F6: check, F7: testPage, F9: save });

    const registerName = (syncId) => {
      const found = registers.find((entry) => entry.syncId === syncId);
      return found ? found.name : syncId;
    };
    return html`<section class="screen printers" data-screen="printers">
      <header class="screen-head"><h1>${t('printers.title')}</h1>
        <a class="button" href="#/modules/stock/labels">${t('labels.title')}</a></header>
      <label class="field target"><span>${t('printers.for')}</span>
        <select name="register" value=${target} onChange=${(e) => setTarget(e.target.value)}>
          ${registers.map((entry) => html`<option value=${entry.syncId}>${t('printers.receiptPrinterOf', { register: entry.name })}</option>`)}
          <option value=${LABELS}>${t('printers.labelPrinter')}</option>
        </select></label>
      <p class="muted" data-stored=${stored ? stored.printerId : ''} data-loaded=${stored === undefined ? 'no' : 'yes'}>${stored === undefined ? '' : stored
        ? t('printers.current', { printer: stored.printerId })
        : t('printers.notSet', { target: labels ? t('printers.labelPrinter') : registerName(target) })}</p>
      <${K.TillError} error=${error} />
      ${notice && html`<p class="notice" role="status" data-notice="">${notice}</p>`}
      <div class="printer-sources">
        <div class="printer-source">
          <h2>${t('printers.installed')}</h2>
          <${K.KeyButton} keyName="F2" action="list-installed" disabled=${!!busy} label=${t('printers.refresh')} onClick=${listInstalled} />
          <${PrinterList} kind="installed" printers=${installed} chosen=${chosen} onChoose=${choose} />
        </div>
        <div class="printer-source">
          <h2>${t('printers.network')}</h2>
          <${K.KeyButton} keyName="F3" action="find-network" disabled=${!!busy} label=${t(busy === 'network' ? 'printers.searching' : 'printers.find')} onClick=${findNetwork} />
          <${PrinterList} kind="network" printers=${network} chosen=${chosen} onChoose=${choose} />
          <form class="toolbar" data-form="printer-address" onSubmit=${typedAddress}>
            <label class="field"><span>${t('printers.address')}</span>
              <input name="address" dir="ltr" placeholder="192.168.1.50:9100" value=${address} onInput=${(e) => setAddress(e.target.value)} /></label>
            <button type="submit">${t('printers.useAddress')}</button>
          </form>
        </div>
      </div>
      <h2>${t('printers.paper')}</h2>
      <div class="paper">
        ${!labels && html`<label class="field"><span>${t('printers.rollWidth')}</span>
          <select name="paper" value=${paper} onChange=${(e) => setPaper(e.target.value)}>
            ${ROLLS.map((roll) => html`<option value=${String(roll.widthMm)}>${t('printers.roll', { width: roll.widthMm })}</option>`)}
          </select></label>
          <label class="check"><input type="checkbox" name="autoPrint" checked=${autoPrint} onChange=${(e) => setAutoPrint(e.target.checked)} />
            ${t('printers.autoPrint')}</label>`}
        ${labels && Object.keys(LABEL_STOCK).map((name) => html`<label class="field"><span>${t('printers.stock.' + name)}</span>
          <${K.DecimalInput} name=${'stock.' + name} className="number" value=${stock[name]}
            onInput=${(value) => setStock((old) => Object.assign({}, old, { [name]: value }))} /></label>`)}
      </div>
      <p class="chosen-printer" data-chosen=${chosen ? chosen.printerId : ''}>${chosen
        ? html`${t('printers.chosen')}: <bdi dir="auto">${chosen.name}</bdi>` : t('printers.chooseFirst')}</p>
      <div class="buttons till-actions">
        <${K.KeyButton} keyName="F6" action="check-printer" disabled=${!!busy || !chosen || chosen.adapter !== 'network-tcp'} label=${t('printers.check')} onClick=${check} />
        <${K.KeyButton} keyName="F7" action="test-page" disabled=${!!busy || !chosen} label=${t('printers.testPage')} onClick=${testPage} />
        <${K.KeyButton} keyName="F9" action="save-printer" primary=${true} disabled=${!!busy || !chosen} label=${t('common.save')} onClick=${save} />
      </div>
    </section>`;
  }
  K.handScreens.printers = PrintersScreen;

  // ---- labels -------------------------------------------------------------------------------
  function LabelsScreen() {
    const [search, setSearch] = useState('');
    const [products, setProducts] = useState([]);
    const [chosen, setChosen] = useState({}); // id -> product
    const [copies, setCopies] = useState('1');
    const [outcome, setOutcome] = useState(null);
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    useEffect(() => {
      const args = search.trim() ? { search: search.trim() } : {};
      K.call('products.list', args).then((answer) => setProducts(K.rowsOf(answer))).catch(setError);
    }, [search]);
    const toggle = (product) => setChosen((old) => {
      const next = Object.assign({}, old);
      if (next[product.id]) delete next[product.id];
      else next[product.id] = product;
      return next;
    });
    const selected = Object.values(chosen);

    async function print() {
      if (busy) return;
      setError(null);
      setOutcome(null);
      if (selected.length === 0) { setError({ message: t('labels.chooseProducts') }); return; }
      if (!/^\d+$/.test(K.normalizeDecimal(copies)) || Number(K.normalizeDecimal(copies)) < 1 || Number(K.normalizeDecimal(copies)) > 50) {
        setError({ message: t('labels.copiesRange') });
        return;
      }
      const count = Number(K.normalizeDecimal(copies));
      const labels = [];
      for (const product of selected) {
        const price = product.defaultSellingPriceMinor == null ? null
          : K.formatMoneyWithCode(product.defaultSellingPriceMinor, product.currency || K.baseCurrency(), true);
        for (let i = 0; i < count; i += 1) labels.push({ barcode: product.barcode, name: product.name, price });
      }
      setBusy(true);
      try {
        setOutcome(await K.call('prints.labels', { register: LABELS, labels }));
      } catch (failure) {
        setError(failure);
      }
      setBusy(false);
    }
    K.useShortcuts({ F9: print });

    return html`<section class="screen labels" data-screen="labels">
      <header class="screen-head"><h1>${t('labels.title')}</h1>
        <a class="button" href="#/modules/settings/printers">${t('printers.title')}</a></header>
      <form class="toolbar" onSubmit=${(e) => { e.preventDefault(); setSearch(e.target.elements.search.value); }}>
        <input type="search" name="search" dir="auto" placeholder=${t('common.search')} />
        <button type="submit">${t('common.search')}</button>
      </form>
      <${K.TillError} error=${error} />
      ${outcome && html`<${K.PrintOutcome} attempt=${outcome} labels=${true} />`}
      <table class="list" data-list="label-products">
        <thead><tr><th></th><th>${t('till.product')}</th><th>${t('labels.barcode')}</th><th class="kind-money">${t('till.unitPrice')}</th></tr></thead>
        <tbody>${products.map((product) => html`<tr data-product=${product.id} class=${chosen[product.id] ? 'active' : ''}>
          <td><input type="checkbox" name=${'label.' + product.id} checked=${!!chosen[product.id]} disabled=${!product.barcode}
            onChange=${() => toggle(product)} /></td>
          <td><bdi>${product.name}</bdi></td>
          <td>${product.barcode ? html`<bdi dir="ltr">${product.barcode}</bdi>` : html`<span class="muted">${t('labels.noBarcode')}</span>`}</td>
          <td class="kind-money"><bdi class="money" dir="ltr">${K.formatMoney(product.defaultSellingPriceMinor, product.currency, true)}</bdi></td>
        </tr>`)}</tbody>
      </table>
      <div class="toolbar labels-foot">
        <span data-chosen-count=${selected.length}>${t('labels.chosen', { count: selected.length })}</span>
        <label class="field"><span>${t('labels.copies')}</span>
          <input name="copies" dir="ltr" inputmode="numeric" class="integer" value=${copies} onInput=${(e) => setCopies(e.target.value)} /></label>
        <${K.KeyButton} keyName="F9" action="print-labels" primary=${true} disabled=${busy} label=${t('labels.print')} onClick=${print} />
      </div>
    </section>`;
  }
  K.handScreens.labels = LabelsScreen;

  // The products list leads to label printing.
  K.listExtras = K.listExtras || {};
  K.listExtras.products = function PrintLabelsLink() {
    return html`<a class="button" data-action="print-labels" href="#/modules/stock/labels">${t('labels.title')}</a>`;
  };
})();
