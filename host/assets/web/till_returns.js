// The till's returns and exchanges screens, and the small parts the till's screens share (keyed
// buttons, shortcuts, the cashier's open session, texts of printing outcomes).
//
// Returns: the sale is found by the reference on its receipt (typed, or scanned into the field
// that keeps the focus), its lines show what is left to return, the cashier picks quantities, and
// the console's draft answers the refund per original tender. The refund runs under the operation
// key of its prepared intent; the key is kept in local storage until the answer arrives, so an
// answer lost on the way is looked up (never refunded a second time) when the cashier checks
// again or the screen is opened anew. Exchanges: returned and replacement products by scan or
// picker, the difference as the console's saved draft computes it, paid in cash or waived, posted
// once. No money is computed here: amounts come from the console, typed prices go to it as typed.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect, useRef } = window.htmPreact;
  const t = (key, values) => K.t(key, values);
  K.handScreens = K.handScreens || {};

  // ---- shared by the till's screens -----------------------------------------------------------
  // A button that shows its keyboard key; the key itself is bound by useShortcuts.
  K.KeyButton = function KeyButton({ keyName, action, label, onClick, disabled, primary }) {
    return html`<button type="button" class=${'key-button' + (primary ? ' primary' : '')} data-action=${action}
        disabled=${disabled} onClick=${onClick}>
      <span>${label}</span>${keyName && html`<kbd dir="ltr">${keyName}</kbd>`}</button>`;
  };

  // Function keys and Escape run the handler of the map while the screen is shown; the handlers
  // are read at the press, so they see the screen's current state.
  K.useShortcuts = function useShortcuts(handlers) {
    const current = useRef(handlers);
    current.current = handlers;
    useEffect(() => {
      const listener = (event) => {
        const handler = current.current[event.key];
        if (!handler || event.altKey || event.ctrlKey || event.metaKey) return;
        event.preventDefault();
        handler();
      };
      window.addEventListener('keydown', listener);
      return () => window.removeEventListener('keydown', listener);
    }, []);
  };

  // The host's printing codes come without a text of their own: the screens give them one.
  K.tillErrorText = (error) => {
    if (!error) return '';
    const own = error.code && (error.message === error.code || !error.message) ? K.printingCodeText(error.code) : null;
    return own || K.errorText(error);
  };
  K.TillError = function TillError({ error }) {
    return error ? html`<p class="error" role="alert" data-error=${error.code || ''}>${K.tillErrorText(error)}</p>` : null;
  };

  // What became of a print: its attempt as the host recorded it, or the code that stopped it.
  // labels: a sheet of labels (each is its own print, never marked as a copy), else a receipt.
  K.PrintOutcome = function PrintOutcome({ attempt, errorCode, labels }) {
    if (errorCode) return html`<p class="error" data-print="failed">${t('till.printFailed')}: ${K.printingCodeText(errorCode) || errorCode}</p>`;
    if (!attempt) return null;
    const status = ['accepted', 'failed'].includes(attempt.status) ? attempt.status : 'unknown';
    return html`<p class=${status === 'accepted' ? 'notice' : 'error'} role="status" data-print=${status} data-purpose=${attempt.purpose || ''}>
      ${t((labels ? 'labels.print.' : 'till.print.') + status)}
      ${!labels && attempt.purpose === 'reprint' ? ' (' + t('till.copy') + ')' : ''}</p>`;
  };

  // The cashier's open session: undefined while it loads, null when there is none.
  K.useActiveSession = function useActiveSession() {
    const [session, setSession] = useState(undefined);
    const [error, setError] = useState(null);
    useEffect(() => {
      K.call('pos-sessions.active').then((answer) => setSession(answer || null)).catch((failure) => {
        setSession(null);
        setError(failure);
      });
    }, []);
    return [session, error];
  };

  // A quantity as exact text (up to six decimals) from a number or typed text, for showing and
  // comparing what is left of a line; the console decides what may be returned.
  const kScale = 1000000n;
  function scaled(value) {
    const text = K.normalizeDecimal(String(value == null ? '0' : value));
    const match = /^(-?)(\d*)(?:\.(\d{0,6}))?/.exec(text);
    if (!match) return 0n;
    const units = BigInt(match[2] || '0') * kScale + BigInt((match[3] || '').padEnd(6, '0') || '0');
    return match[1] ? -units : units;
  }
  function unscaled(units) {
    const negative = units < 0n;
    const whole = (negative ? -units : units) / kScale;
    const fraction = ((negative ? -units : units) % kScale).toString().padStart(6, '0').replace(/0+$/, '');
    return (negative ? '-' : '') + whole.toString() + (fraction ? '.' + fraction : '');
  }
  K.quantityLeft = (sold, used) => unscaled(scaled(sold) - scaled(used));

  // The names of products by sync id.
  function useProductNames(syncIds) {
    const [names, setNames] = useState({});
    const wanted = syncIds.filter((id) => id && !(id in names));
    useEffect(() => {
      if (wanted.length === 0) return;
      K.call('products.for-transfer', { syncIds: wanted }).then((products) => {
        setNames((old) => {
          const next = Object.assign({}, old);
          for (const product of products || []) next[product.syncId] = product.name;
          return next;
        });
      }).catch(() => {});
    }, [wanted.join(',')]);
    return names;
  }

  const money = (minor, currency) => html`<bdi class="money" dir="ltr">${K.formatMoney(minor, currency, true)}</bdi>`;
  const quantity = (value) => html`<bdi class="number" dir="ltr">${K.formatDecimal(value)}</bdi>`;

  function NoSession({ error }) {
    return html`<div><${K.TillError} error=${error} />
      <p class="notice" data-notice="no-session">${t('till.noSession')}</p></div>`;
  }

  // ---- returns ------------------------------------------------------------------------------
  const PENDING_RETURN = 'kestrova.till.pending-return';
  const pendingReturn = {
    read() {
      try { return JSON.parse(localStorage.getItem(PENDING_RETURN) || 'null'); } catch (error) { return null; }
    },
    write(value) {
      try { localStorage.setItem(PENDING_RETURN, JSON.stringify(value)); } catch (error) { /* kept in memory */ }
    },
    clear() {
      try { localStorage.removeItem(PENDING_RETURN); } catch (error) { /* nothing kept */ }
    },
  };
  // A refusal of the return itself, as opposed to an answer that did not arrive.
  const isRefusal = (error) => !!(error && error.code && /^(pos|console|printing)\./.test(error.code));

  function ReturnsScreen() {
    const [session, sessionError] = K.useActiveSession();
    const [reference, setReference] = useState('');
    const [found, setFound] = useState(null); // {reference, sale, allowance}
    const [quantities, setQuantities] = useState({});
    const [draft, setDraft] = useState(null); // {draftId, revision, plan}
    const [stale, setStale] = useState(true); // the quantities changed since the plan was drawn
    const [uncertain, setUncertain] = useState(null); // {operationKey, reference}
    const [done, setDone] = useState(null); // {operationKey, result, printing}
    const [print, setPrint] = useState(null);
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    const scan = useRef(null);
    const sale = found && found.sale;
    const names = useProductNames(sale ? sale.lines.map((line) => line.productSyncId) : []);

    // The scan field takes every key typed outside another field, so a scanner always reaches it.
    useEffect(() => {
      const keep = (event) => {
        const active = document.activeElement;
        if (active && /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(active.tagName) && active !== document.body) return;
        if (event.key.length === 1 && scan.current) scan.current.focus();
      };
      window.addEventListener('keydown', keep, true);
      if (scan.current) scan.current.focus();
      return () => window.removeEventListener('keydown', keep, true);
    }, [session]);

    // A return whose answer was lost before this screen was opened is looked up first.
    useEffect(() => {
      const pending = pendingReturn.read();
      if (pending && pending.operationKey) check(pending);
    }, []);

    function reset() {
      setFound(null);
      setQuantities({});
      setDraft(null);
      setStale(true);
      setDone(null);
      setPrint(null);
      setError(null);
      setReference('');
      if (scan.current) scan.current.focus();
    }

    async function find(text) {
      const wanted = String(text || '').trim();
      if (!wanted || busy) return;
      setError(null);
      setBusy(true);
      try {
        const answer = await K.call('pos-returns.sale', { reference: wanted });
        reset();
        setFound({ reference: wanted, sale: answer.sale, allowance: answer.allowance });
      } catch (failure) {
        setError(failure);
      }
      setBusy(false);
      setReference('');
    }

    const left = (line) => {
      const used = found.allowance.lines && found.allowance.lines[line.lineId];
      return K.quantityLeft(line.quantity, used ? used.quantity : 0);
    };
    const selection = () => Object.entries(quantities)
      .filter(([, value]) => value !== '' && value !== null && value !== undefined)
      .map(([lineId, value]) => ({ lineId, quantity: Number(K.normalizeDecimal(value)) }));

    function setQuantity(lineId, value) {
      setQuantities((old) => Object.assign({}, old, { [lineId]: value }));
      setStale(true);
    }

    async function review() {
      if (!sale || busy || !session || uncertain) return;
      const chosen = selection();
      if (Object.values(quantities).some((value) => value && !K.isDecimal(value))) {
        setError({ message: t('form.notANumber') });
        return;
      }
      if (chosen.length === 0) {
        setError({ message: t('till.returns.chooseLines') });
        return;
      }
      setError(null);
      setBusy(true);
      try {
        const args = { saleSyncId: sale.saleSyncId, sessionId: session.id, selection: chosen };
        if (draft) Object.assign(args, { draftId: draft.draftId, revision: draft.revision });
        const saved = await K.call('pos-returns.draft', args);
        setDraft({ draftId: saved.draftId, revision: saved.revision, plan: saved.plan });
        setStale(false);
      } catch (failure) {
        setError(failure);
      }
      setBusy(false);
    }

    // Looks a return up by its key: a completed one is shown as done, a prepared one is still
    // to be executed (under the same key, so at most once), a cancelled one is forgotten.
    async function check(pending) {
      setBusy(true);
      setError(null);
      try {
        const record = await K.call('pos-returns.lookup', { operationKey: pending.operationKey });
        if (record.status === 'completed') {
          pendingReturn.clear();
          setUncertain(null);
          setDone({ operationKey: pending.operationKey, result: record.result, recovered: true,
            plan: record.intent && record.intent.plan, currency: pending.currency });
        } else if (record.status === 'prepared') {
          setUncertain(Object.assign({}, pending, { prepared: true }));
        } else {
          pendingReturn.clear();
          setUncertain(null);
          setError({ message: t('till.returns.notMade') });
        }
      } catch (failure) {
        if (failure && failure.code === 'pos.checkout_intent_not_found') {
          // Not a return of this workspace (or never prepared): nothing to look after.
          pendingReturn.clear();
          setUncertain(null);
        } else {
          setUncertain(pending);
          setError(failure);
        }
      }
      setBusy(false);
    }

    async function execute(pending) {
      setBusy(true);
      setError(null);
      pendingReturn.write(pending);
      let result;
      try {
        result = await K.call('pos-returns.execute', { operationKey: pending.operationKey });
      } catch (failure) {
        setBusy(false);
        if (isRefusal(failure)) {
          // Refused: nothing was refunded; the sale is read again before another try.
          pendingReturn.clear();
          setUncertain(null);
          setError(failure);
          return;
        }
        setUncertain(pending);
        await check(pending);
        return;
      }
      pendingReturn.clear();
      setUncertain(null);
      setDone({ operationKey: pending.operationKey, result, printing: result.printing, plan: pending.plan,
        currency: pending.currency });
      setBusy(false);
    }

    async function refund() {
      if (!draft || stale || busy || done) return;
      setBusy(true);
      setError(null);
      let prepared;
      try {
        prepared = await K.call('pos-returns.prepare', { draftId: draft.draftId, revision: draft.revision });
      } catch (failure) {
        setBusy(false);
        setError(failure);
        return;
      }
      // The sale's currency goes with the pending refund: the plan's totals are in it.
      await execute({ operationKey: prepared.operationKey, plan: prepared.intent && prepared.intent.plan,
        currency: sale && sale.currency });
    }

    async function printReceipt() {
      if (!done || busy) return;
      setBusy(true);
      setError(null);
      try {
        setPrint(await K.call('pos-returns.print-receipt', { operationKey: done.operationKey }));
      } catch (failure) {
        setError(failure);
      }
      setBusy(false);
    }

    K.useShortcuts({
      F4: review,
      F9: () => (uncertain ? (uncertain.prepared ? execute(uncertain) : check(uncertain)) : refund()),
      F8: printReceipt,
      Escape: () => { if (!uncertain) reset(); },
    });

    const printing = done && done.printing;
    const autoAttempt = printing && printing.attempts && printing.attempts[0];
    return html`<section class="screen till" data-screen="returns">
      <header class="screen-head"><h1>${t('till.returns.title')}</h1>
        <a class="button" href="#/modules/pos/exchanges">${t('till.exchanges.title')}</a></header>
      ${session === null && html`<${NoSession} error=${sessionError} />`}
      <form class="scan" data-form="find-sale" onSubmit=${(e) => { e.preventDefault(); find(reference); }}>
        <label class="field"><span>${t('till.returns.reference')}</span>
          <input ref=${scan} name="reference" dir="ltr" autocomplete="off" value=${reference}
            placeholder=${t('till.returns.scanHint')} disabled=${!!uncertain}
            onInput=${(e) => setReference(e.target.value)} /></label>
        <button type="submit" class="key-button" disabled=${!!uncertain}><span>${t('till.returns.find')}</span><kbd dir="ltr">Enter</kbd></button>
      </form>
      <${K.TillError} error=${error} />
      ${uncertain && html`<div class="uncertain" role="alert" data-uncertain=${uncertain.prepared ? 'prepared' : 'unknown'}>
        <p>${t(uncertain.prepared ? 'till.returns.notCompleted' : 'till.returns.uncertain')}</p>
        <div class="buttons">
          ${uncertain.prepared
            ? html`<${K.KeyButton} keyName="F9" action="complete-refund" primary=${true} disabled=${busy} label=${t('till.returns.completeRefund')} onClick=${() => execute(uncertain)} />`
            : html`<${K.KeyButton} keyName="F9" action="check-refund" primary=${true} disabled=${busy} label=${t('till.returns.checkAgain')} onClick=${() => check(uncertain)} />`}
        </div></div>`}
      ${done && html`<div class="outcome" data-returned=${done.result.reference}>
        <h2>${t('till.returns.done')}: <bdi dir="ltr" data-return-reference="">${done.result.reference}</bdi></h2>
        ${done.recovered && html`<p class="notice" role="status" data-recovered="">${t('till.returns.recovered')}</p>`}
        ${done.plan && html`<dl class="totals" data-refunded="">
          ${done.plan.refunds.map((refund) => html`<dt><bdi>${refund.accountName || refund.moneyAccountSyncId}</bdi></dt>
            <dd data-refund=${refund.ordinal}>${money(refund.refundMinor, refund.currency)} ${refund.currency}</dd>`)}
          <dt class="grand">${t('till.returns.refunded')}</dt>
          <dd class="grand" data-refund-total="">${money(done.plan.totalMinor, done.currency || K.baseCurrency())} ${done.currency || K.baseCurrency()}</dd>
        </dl>`}
        ${printing && html`<${K.PrintOutcome} attempt=${autoAttempt} errorCode=${printing.errorCode} />`}
        ${print && html`<${K.PrintOutcome} attempt=${print} />`}
        <div class="buttons">
          <${K.KeyButton} keyName="F8" action="print-receipt" disabled=${busy}
            label=${t(autoAttempt || print ? 'till.returns.reprint' : 'till.returns.printReceipt')} onClick=${printReceipt} />
          <${K.KeyButton} keyName="Esc" action="new-return" label=${t('till.returns.new')} onClick=${reset} />
        </div></div>`}
      ${sale && !done && !uncertain && html`<div class="sale" data-sale=${found.reference}>
        <h2>${t('till.returns.sale')} <bdi dir="ltr">${found.reference}</bdi>${' · '}${money(sale.totalMinor, sale.currency)} ${sale.currency}</h2>
        <table class="list till-lines" data-list="sale-lines">
          <thead><tr><th>${t('till.product')}</th><th class="kind-quantity">${t('till.sold')}</th>
            <th class="kind-quantity">${t('till.returnedBefore')}</th><th class="kind-quantity">${t('till.left')}</th>
            <th class="kind-money">${t('till.lineNet')}</th><th>${t('till.returnNow')}</th></tr></thead>
          <tbody>${sale.lines.map((line) => {
            const used = found.allowance.lines && found.allowance.lines[line.lineId];
            const rest = left(line);
            return html`<tr data-line=${line.lineId}>
              <td><bdi>${names[line.productSyncId] || ''}</bdi></td>
              <td class="kind-quantity">${quantity(line.quantity)}</td>
              <td class="kind-quantity">${quantity(used ? used.quantity : 0)}</td>
              <td class="kind-quantity" data-left="">${quantity(rest)}</td>
              <td class="kind-money">${money(line.netMinor, sale.currency)}</td>
              <td class="return-quantity"><${K.DecimalInput} name=${'return.' + line.lineId} className="quantity"
                  value=${quantities[line.lineId] || ''} onInput=${(value) => setQuantity(line.lineId, value)} />
                <button type="button" data-action="return-all" disabled=${scaled(rest) <= 0n}
                  onClick=${() => setQuantity(line.lineId, rest)}>${t('till.all')}</button></td>
            </tr>`;
          })}</tbody>
        </table>
        <div class="buttons till-actions">
          <${K.KeyButton} keyName="F4" action="review-refund" disabled=${busy || !session} label=${t('till.returns.review')} onClick=${review} />
          <${K.KeyButton} keyName="F9" action="refund" primary=${true} disabled=${busy || !draft || stale || !!uncertain}
            label=${t('till.returns.refund')} onClick=${refund} />
          <${K.KeyButton} keyName="Esc" action="new-return" label=${t('common.cancel')} onClick=${reset} />
        </div>
        ${draft && !stale && html`<${RefundPlan} plan=${draft.plan} currency=${sale.currency} names=${names} lines=${sale.lines} />`}
      </div>`}
    </section>`;
  }

  // The console's plan: the lines returned with their amounts and the refund to each tender.
  function RefundPlan({ plan, currency, names, lines }) {
    const product = (lineId) => {
      const line = lines.find((entry) => entry.lineId === lineId);
      return line ? names[line.productSyncId] || '' : '';
    };
    return html`<div class="refund-plan" data-plan="">
      <h2>${t('till.returns.plan')}</h2>
      <table class="list plan-lines"><tbody>
        ${plan.lines.map((line) => html`<tr data-plan-line=${line.lineId}><td><bdi>${product(line.lineId)}</bdi></td>
          <td class="kind-quantity">${quantity(line.quantity)}</td><td class="kind-money">${money(line.netMinor, currency)}</td></tr>`)}
      </tbody></table>
      <dl class="totals">
        ${plan.refunds.map((refund) => html`<dt data-tender=${refund.ordinal}><bdi>${refund.accountName || refund.moneyAccountSyncId}</bdi></dt>
          <dd data-refund=${refund.ordinal}>${money(refund.refundMinor, refund.currency)} ${refund.currency}</dd>`)}
        <dt class="grand">${t('till.returns.total')}</dt>
        <dd class="grand" data-refund-total="">${money(plan.totalMinor, currency)} ${currency}</dd>
      </dl>
    </div>`;
  }
  K.handScreens.returns = ReturnsScreen;

  // ---- exchanges ----------------------------------------------------------------------------
  let nextKey = 0;
  const newKey = (side) => side.charAt(0) + '-' + Date.now().toString(36) + '-' + (++nextKey);
  const SIDES = ['returned', 'replacement'];

  // A product by barcode (the scanner types it and Enter) or by name from the picker.
  function ProductEntry({ side, onProduct, onError }) {
    const [code, setCode] = useState('');
    const [picking, setPicking] = useState(0);
    async function scanned(e) {
      e.preventDefault();
      const barcode = code.trim();
      if (!barcode) return;
      try {
        const product = await K.call('products.by-barcode', { barcode });
        setCode('');
        onProduct(product);
      } catch (failure) {
        onError(failure);
      }
    }
    return html`<div class="toolbar product-entry" data-entry=${side}>
      <form class="scan-product" onSubmit=${scanned}>
        <label class="field"><span>${t('till.scanProduct')}</span>
          <input name=${'scan.' + side} dir="ltr" autocomplete="off" value=${code} onInput=${(e) => setCode(e.target.value)} /></label>
        <button type="submit" class="key-button" data-action=${'add-' + side}><span>${t('till.add')}</span><kbd dir="ltr">Enter</kbd></button>
      </form>
      <label class="field"><span>${t('till.pickProduct')}</span>
        <${K.ReferencePicker} key=${picking} name=${'pick.' + side} resourceKey="products" value=${null}
          onPick=${(id, row) => { if (row) { onProduct(row); setPicking(picking + 1); } }} /></label>
    </div>`;
  }

  function ExchangesScreen() {
    const [session, sessionError] = K.useActiveSession();
    const [lines, setLines] = useState([]);
    const [waive, setWaive] = useState(false);
    const [account, setAccount] = useState('');
    const [saved, setSaved] = useState(null);
    const [dirty, setDirty] = useState(true);
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    const accounts = (session && session.openingCash) || [];
    useEffect(() => {
      if (accounts.length && !account) setAccount(accounts[0].money_account_sync_id);
    }, [session]);
    const posted = saved && saved.status === 'posted';
    const change = (update) => { if (posted) return; update(); setDirty(true); };

    const addProduct = (side) => (product) => change(() => setLines((old) => old.concat([{
      side, key: newKey(side), productSyncId: product.syncId, name: product.name, quantity: '1',
      price: K.formatMoney(product.defaultSellingPriceMinor || 0, K.baseCurrency(), true).replace(/,/g, ''),
    }])));
    const setLine = (key, member, value) => change(() => setLines((old) => old.map((line) =>
      (line.key === key ? Object.assign({}, line, { [member]: value }) : line))));
    const removeLine = (key) => change(() => setLines((old) => old.filter((line) => line.key !== key)));

    function content() {
      const out = [];
      for (const line of lines) {
        if (!K.isDecimal(line.quantity) || !K.isDecimal(line.price)) throw { message: t('form.notANumber') };
        const unitPriceMinor = K.decimalToMinor(line.price);
        if (unitPriceMinor === null) throw { message: t('form.tooManyDecimals') };
        out.push({ side: line.side, key: line.key, productSyncId: line.productSyncId,
          quantity: Number(K.normalizeDecimal(line.quantity)), unitPriceMinor });
      }
      const result = { lines: out, waiveDifference: waive };
      if (!waive && account) result.moneyAccountSyncId = account;
      return result;
    }

    async function review() {
      if (busy || posted || !session) return;
      setError(null);
      let args;
      try {
        args = { content: content() };
      } catch (refusal) {
        setError(refusal);
        return;
      }
      setBusy(true);
      try {
        const answer = saved
          ? await K.call('pos-exchanges.update', Object.assign({ id: saved.id, revision: saved.revision }, args))
          : await K.call('pos-exchanges.create', args);
        setSaved(answer);
        setDirty(false);
      } catch (failure) {
        setError(failure);
      }
      setBusy(false);
    }

    async function post() {
      if (busy || !saved || dirty || posted) return;
      setBusy(true);
      setError(null);
      try {
        setSaved(await K.call('pos-exchanges.submit', { id: saved.id, revision: saved.revision }));
      } catch (failure) {
        setError(failure);
      }
      setBusy(false);
    }

    function reset() {
      setLines([]);
      setWaive(false);
      setSaved(null);
      setDirty(true);
      setError(null);
    }

    K.useShortcuts({ F4: review, F9: post, Escape: () => { if (posted || !saved) reset(); } });

    const currency = (saved && saved.currency) || K.baseCurrency();
    const difference = saved && !dirty ? saved : null;
    const direction = difference && (difference.differenceMinor > 0 ? 'pays' : difference.differenceMinor < 0 ? 'receives' : 'even');
    return html`<section class="screen till" data-screen="exchanges">
      <header class="screen-head"><h1>${t('till.exchanges.title')}</h1>
        <a class="button" href="#/modules/pos/returns">${t('till.returns.title')}</a></header>
      ${session === null && html`<${NoSession} error=${sessionError} />`}
      <${K.TillError} error=${error} />
      ${session && html`<div class="exchange-sides">${SIDES.map((side) => html`<div class="exchange-side" data-side=${side}>
        <h2>${t('till.exchanges.' + side)}</h2>
        ${!posted && html`<${ProductEntry} side=${side} onProduct=${addProduct(side)} onError=${setError} />`}
        <table class="list till-lines" data-list=${side}>
          <thead><tr><th>${t('till.product')}</th><th class="kind-quantity">${t('till.quantity')}</th>
            <th class="kind-money">${t('till.unitPrice')}</th><th></th></tr></thead>
          <tbody>${lines.filter((line) => line.side === side).map((line) => html`<tr data-line=${line.key}>
            <td><bdi>${line.name}</bdi></td>
            <td class="kind-quantity">${posted ? quantity(line.quantity) : html`<${K.DecimalInput} name=${'quantity.' + line.key}
              className="quantity" value=${line.quantity} onInput=${(value) => setLine(line.key, 'quantity', value)} />`}</td>
            <td class="kind-money">${posted ? html`<bdi class="money" dir="ltr">${line.price}</bdi>` : html`<${K.DecimalInput}
              name=${'price.' + line.key} className="money" value=${line.price} onInput=${(value) => setLine(line.key, 'price', value)} />`}</td>
            <td>${!posted && html`<button type="button" class="danger" data-action="remove-line" title=${t('common.removeLine')}
              onClick=${() => removeLine(line.key)}>✕</button>`}</td>
          </tr>`)}</tbody>
        </table>
      </div>`)}</div>`}
      ${session && html`<div class="exchange-terms">
        <label class="check"><input type="checkbox" name="waiveDifference" checked=${waive} disabled=${posted}
          onChange=${(e) => change(() => setWaive(e.target.checked))} /> ${t('till.exchanges.waive')}</label>
        ${!waive && html`<label class="field"><span>${t('till.exchanges.cashAccount')}</span>
          <select name="moneyAccountSyncId" value=${account} disabled=${posted} onChange=${(e) => change(() => setAccount(e.target.value))}>
            ${accounts.map((entry) => html`<option value=${entry.money_account_sync_id}>${entry.money_account_name} (${entry.currency})</option>`)}
          </select></label>`}
      </div>`}
      ${difference && html`<dl class="totals" data-exchange=${difference.status}>
        <dt>${t('till.exchanges.returnedTotal')}</dt><dd data-total="returned">${money(difference.returnedMinor, currency)}</dd>
        <dt>${t('till.exchanges.replacementTotal')}</dt><dd data-total="replacement">${money(difference.replacementMinor, currency)}</dd>
        <dt class="grand">${t('till.exchanges.difference.' + direction)}</dt>
        <dd class="grand" data-total="difference">${money(Math.abs(difference.differenceMinor), currency)} ${currency}</dd>
        <dt>${t(difference.content.waiveDifference ? 'till.exchanges.waived' : 'till.exchanges.cash')}</dt>
        <dd data-total="cash">${money(Math.abs(difference.cashMinor), currency)} ${currency}</dd>
      </dl>`}
      ${posted && html`<p class="notice" role="status" data-posted=${saved.id}>${t('till.exchanges.posted')}</p>`}
      ${session && html`<div class="buttons till-actions">
        <${K.KeyButton} keyName="F4" action="review-exchange" disabled=${busy || posted} label=${t('till.exchanges.review')} onClick=${review} />
        <${K.KeyButton} keyName="F9" action="post-exchange" primary=${true} disabled=${busy || !saved || dirty || posted}
          label=${t('till.exchanges.post')} onClick=${post} />
        <${K.KeyButton} keyName="Esc" action="new-exchange" disabled=${!!saved && !posted} label=${t('till.exchanges.new')} onClick=${reset} />
      </div>`}
    </section>`;
  }
  K.handScreens.exchanges = ExchangesScreen;
})();
