// The sell screen: a till a cashier works at. Opening a session with the cash counted, the cart
// fed by a barcode field that keeps the focus (a scanner types the code and Enter), product search,
// the cart's customer, note and discount, held sales, payment by tenders on the session's accounts,
// the receipt, and closing the session with the count checked against the expected cash.
//
// Every figure shown comes from the console: the cart's totals and line amounts ride on each cart
// answer (summary), the change of typed tenders from pos-checkout.quote, the closing difference
// from pos-sessions.count. Cart changes are sent one at a time, in order, each on the revision the
// previous one answered. A checkout keeps its cart revision and tenders in local storage from before
// it is prepared, and its key from the moment prepare answers, until its outcome is known: a lost
// answer, a reload or a restart is settled through pos-checkout.lookup / recover with that same
// key (preparing the same revision again answers the attempt already made) and is never sold a
// second time.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect, useRef } = window.htmPreact;
  const t = (key, values) => K.t(key, values);
  const PENDING_KEY = 'kestrova.sell.checkout';

  const money = (minor, currency) => html`<bdi class="money" dir="ltr">${K.formatMoney(minor, currency, true)}</bdi>`;

  // A new cart line's id.
  let lineCount = 0;
  const newLineId = () => 'line-' + Date.now().toString(36) + '-' + (++lineCount).toString(36);
  function readPending() {
    try {
      return JSON.parse(localStorage.getItem(PENDING_KEY) || 'null');
    } catch (error) {
      return null;
    }
  }
  function writePending(pending) {
    if (pending) localStorage.setItem(PENDING_KEY, JSON.stringify(pending));
    else localStorage.removeItem(PENDING_KEY);
  }

  // A failure whose outcome the page cannot know: the answer never came back.
  const isLostAnswer = (error) => !error || !error.code || /^serve\./.test(error.code) ||
    error.code === 'desktop.background_task_failed' || /outcome_unknown|outcome_unresolved/.test(error.code);

  // A quantity one more, kept to six decimals (quantities are decimals, never money).
  const plusOne = (quantity) => Number((Number(quantity) + 1).toFixed(6));
  // The lines with one more of the product: on its line at the same unit and price, else a new one.
  function withProduct(lines, product) {
    const same = lines.find((line) => line.productSyncId === product.productSyncId && line.unitSyncId === product.unitSyncId &&
      line.unitPriceMinor === product.unitPriceMinor);
    if (same) return lines.map((line) => (line === same ? Object.assign({}, line, { quantity: plusOne(line.quantity) }) : line));
    return lines.concat([{ lineId: newLineId(), productSyncId: product.productSyncId, unitSyncId: product.unitSyncId,
      quantity: 1, unitPriceMinor: product.unitPriceMinor, discountMinor: 0 }]);
  }

  // ---- keys -----------------------------------------------------------------------------------
  // The till's keys: [key, action]. Shown on the buttons; the page listens while the screen shows.
  const KEYS = { search: 'F2', customer: 'F3', discount: 'F4', reprint: 'F5', hold: 'F6', held: 'F7',
    note: 'F8', pay: 'F9', close: 'F10', complete: 'F12', newSale: 'Enter' };
  function KeyButton({ action, onClick, disabled, primary, label }) {
    return html`<button type="button" class=${'till-button' + (primary ? ' primary' : '')} data-action=${action}
        disabled=${disabled} onClick=${onClick}>
      <span>${label || t('sell.' + action)}</span>${KEYS[action] && html`<kbd>${KEYS[action]}</kbd>`}</button>`;
  }

  // ---- opening a session ------------------------------------------------------------------------
  function OpenSession({ onOpened }) {
    const [registers, setRegisters] = useState(null);
    const [registerId, setRegisterId] = useState(null);
    const [counts, setCounts] = useState({});
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    const load = () => K.call('pos-registers.list', {}).then((answer) => {
      const items = (answer.items || []).filter((r) => !r.archivedAt);
      setRegisters(items);
      setRegisterId((old) => old || (items[0] ? items[0].id : null));
    }).catch(setError);
    useEffect(() => { load(); }, []);
    const register = registers && registers.find((r) => r.id === registerId);
    const cash = register ? register.cashAccounts.filter((a) => !a.archived) : [];
    async function open(e) {
      e.preventDefault();
      setError(null);
      setBusy(true);
      try {
        if (!register.binding.ownedHere) await K.call('pos-registers.bind', { id: register.id });
        const openingCash = cash.filter((a) => a.kind === 'cash').map((a) => ({
          moneyAccountSyncId: a.moneyAccountSyncId, currency: a.currency, amount: K.normalizeDecimal(counts[a.moneyAccountSyncId] || '0') }));
        await K.call('pos-sessions.open', { registerId: register.id, openingCash });
        onOpened();
      } catch (failure) {
        setError(failure);
        load();
      }
      setBusy(false);
    }
    return html`<section class="screen till" data-screen="sell" data-sell="open-session">
      <header class="screen-head"><h1>${t('sell.openSession')}</h1></header>
      <${K.ErrorLine} error=${error} />
      ${registers && registers.length === 0 && html`<p class="notice">${t('sell.noRegister')}</p>
        <a class="button" href=${K.resourcePath('pos-registers') + '/create'}>${t('sell.addRegister')}</a>`}
      ${register && html`<form class="form till-form" data-form="open-session" onSubmit=${open}>
        <label class="field"><span>${t('sell.register')}</span>
          <select name="registerId" value=${registerId} onChange=${(e) => setRegisterId(Number(e.target.value))}>
            ${registers.map((r) => html`<option value=${r.id}>${r.name}</option>`)}</select></label>
        ${!register.binding.ownedHere && html`<p class="muted" data-binding=${register.binding.state}>${t('sell.bindsHere')}</p>`}
        <h2>${t('sell.openingCash')}</h2>
        ${cash.filter((a) => a.kind === 'cash').map((a, index) => html`<label class="field" data-account=${a.moneyAccountSyncId}>
          <span>${a.name} (${a.currency})</span>
          <input type="text" inputmode="decimal" dir="ltr" class="money big" name=${'opening.' + a.moneyAccountSyncId}
            autofocus=${index === 0} value=${counts[a.moneyAccountSyncId] || ''}
            onInput=${(e) => setCounts(Object.assign({}, counts, { [a.moneyAccountSyncId]: e.target.value }))} /></label>`)}
        <div class="buttons"><button type="submit" class="primary till-button" data-action="open-session" disabled=${busy}>
          <span>${t('sell.openSession')}</span><kbd>Enter</kbd></button></div>
      </form>`}
    </section>`;
  }

  // ---- closing a session ------------------------------------------------------------------------
  function CloseSession({ session, onBack, onClosed }) {
    const cash = session.openingCash.filter((line) => line.account_kind === 'cash');
    const [counts, setCounts] = useState({});
    const [statement, setStatement] = useState(null);
    const [closed, setClosed] = useState(null);
    const [report, setReport] = useState(null);
    // The session's report on the register's printer, as often as it is asked for.
    const printReport = () => K.call('pos-sessions.print-report', { sessionId: session.id })
      .then((attempt) => setReport(attempt && attempt.status === 'accepted' ? 'accepted' : 'failed'))
      .catch(setError);
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    const closingCash = () => cash.map((line) => ({ moneyAccountSyncId: line.money_account_sync_id, currency: line.currency,
      amount: K.normalizeDecimal(counts[line.money_account_sync_id] || '0') }));
    async function check(e) {
      if (e) e.preventDefault();
      setError(null);
      try {
        setStatement(await K.call('pos-sessions.count', { sessionId: session.id, closingCash: closingCash() }));
      } catch (failure) {
        setError(failure);
      }
    }
    async function confirm() {
      setBusy(true);
      setError(null);
      try {
        const answer = await K.call('pos-sessions.close', { sessionId: session.id, closingCash: closingCash() });
        setClosed(answer);
      } catch (failure) {
        setError(failure);
      }
      setBusy(false);
    }
    const shown = closed ? closed.closure.closingCash : statement;
    return html`<section class="screen till" data-screen="sell" data-sell=${closed ? 'session-closed' : 'close-session'}
        onKeyDown=${(e) => { if (e.key === 'Escape' && !closed) { e.preventDefault(); onBack(); } }}>
      <header class="screen-head"><h1>${t(closed ? 'sell.sessionClosed' : 'sell.closeSession')}</h1>
        ${!closed && html`<button type="button" data-action="back" onClick=${onBack}>${t('sell.backToSale')} <kbd>Esc</kbd></button>`}</header>
      <${K.ErrorLine} error=${error} />
      ${!closed && html`<form class="form till-form" data-form="close-session" onSubmit=${check}>
        ${cash.map((line, index) => html`<label class="field" data-account=${line.money_account_sync_id}>
          <span>${t('sell.counted')}: ${line.money_account_name} (${line.currency})</span>
          <input type="text" inputmode="decimal" dir="ltr" class="money big" name=${'closing.' + line.money_account_sync_id} autofocus=${index === 0}
            value=${counts[line.money_account_sync_id] || ''}
            onInput=${(e) => { setStatement(null); setCounts(Object.assign({}, counts, { [line.money_account_sync_id]: e.target.value })); }} /></label>`)}
        <div class="buttons"><button type="submit" class="till-button" data-action="check-count"><span>${t('sell.checkCount')}</span><kbd>Enter</kbd></button></div>
      </form>`}
      ${shown && html`<table class="list" data-closing="">
        <thead><tr><th>${t('sell.account')}</th><th class="kind-money">${t('sell.expected')}</th>
          <th class="kind-money">${t('sell.counted')}</th><th class="kind-money">${t('sell.difference')}</th></tr></thead>
        <tbody>${shown.map((line) => html`<tr data-account=${line.money_account_sync_id}>
          <td>${line.money_account_name}</td>
          <td class="kind-money" data-expected="">${money(line.expected_minor, line.currency)}</td>
          <td class="kind-money" data-counted="">${line.declared_minor === null ? '' : money(line.declared_minor, line.currency)}</td>
          <td class=${'kind-money' + (line.difference_minor ? ' short' : '')} data-difference="">${line.difference_minor === null ? '' : money(line.difference_minor, line.currency)}</td>
        </tr>`)}</tbody></table>`}
      ${statement && !closed && html`<div class="buttons till-actions">
        <button type="button" class="primary till-button" data-action="confirm-close" disabled=${busy} onClick=${confirm}>
          <span>${t('sell.confirmClose')}</span></button></div>`}
      ${closed && html`<div class="buttons till-actions"><button type="button" class="primary till-button" data-action="new-session" onClick=${onClosed}>
        <span>${t('sell.openSession')}</span></button>
        <button type="button" class="till-button" data-action="print-report" onClick=${printReport}><span>${t('sell.printReport')}</span></button></div>
        ${report && html`<p class="muted" data-report-print=${report}>${t(report === 'accepted' ? 'sell.print.report' : 'sell.print.failed')}</p>`}`}
    </section>`;
  }

  // ---- paying -------------------------------------------------------------------------------------
  // Tenders are typed in each counted account's own currency. The console values them at the
  // day's rates (pos-checkout.quote): what they are worth in the sale currency, the change in the
  // cash tender's currency and, per account, what of its currency is still due. The tenders go to
  // the checkout with the rates of the cart answer the screen showed, so a rate edited since is
  // refused rather than sold at. Where the tenders leave a conversion difference the console
  // offers for review, its figure is shown and the cashier may accept it.
  function Payment({ workspace, busy, onComplete, onBack }) {
    const accounts = workspace.cashAccounts;
    const currency = workspace.cart.content.currency;
    const rates = {};
    for (const rate of workspace.rates || []) rates[rate.currency] = rate;
    const [typed, setTyped] = useState({});
    const [quote, setQuote] = useState(null);
    const [review, setReview] = useState(null);
    const [error, setError] = useState(null);
    const tenders = (values) => accounts
      .filter((a) => values[a.money_account_sync_id] && K.decimalToMinor(values[a.money_account_sync_id]) !== null)
      .map((a) => ({ moneyAccountSyncId: a.money_account_sync_id, tenderedMinor: K.decimalToMinor(values[a.money_account_sync_id]) }))
      .filter((tender) => tender.tenderedMinor > 0);
    // The quote answers the tenders it was asked for; an older answer arriving late is dropped.
    const asked = useRef(0);
    useEffect(() => {
      const id = ++asked.current;
      setReview(null);
      const typedTenders = tenders(typed);
      K.call('pos-checkout.quote', { content: workspace.cart.content, tenders: typedTenders })
        .then((answer) => {
          if (id !== asked.current) return null;
          setQuote(answer);
          setError(null);
          if (!answer.differenceOffered) return null;
          return K.call('pos-checkout.review', { cartId: workspace.cart.cartId, cartRevision: workspace.cart.revision,
            content: workspace.cart.content, terms: { tenders: withRates(answer.tenders) } })
            .then((reviewed) => { if (id === asked.current) setReview(reviewed); });
        })
        .catch((failure) => { if (id === asked.current) setError(failure); });
    }, [JSON.stringify(typed)]);
    // The tenders as the checkout takes them, each in another currency with the rates shown.
    function withRates(quoted) {
      return quoted.map((tender) => {
        const sent = { moneyAccountSyncId: tender.moneyAccountSyncId, tenderedMinor: tender.tenderedMinor, changeMinor: tender.changeMinor };
        const rate = rates[tender.currency];
        if (tender.currency !== currency && rate && !rate.missing)
          Object.assign(sent, { exchangeRate: rate.exchangeRate, baseExchangeRate: rate.baseExchangeRate });
        return sent;
      });
    }
    const exact = (account) => {
      const others = Object.assign({}, typed, { [account]: '' });
      K.call('pos-checkout.quote', { content: workspace.cart.content, tenders: tenders(others) }).then((answer) => {
        const due = (answer.accounts || []).find((entry) => entry.moneyAccountSyncId === account);
        if (due && due.dueMinor !== null) setTyped(Object.assign({}, others, { [account]: K.minorToDecimal(due.dueMinor) }));
      }).catch(setError);
    };
    const ready = quote && quote.ready && !busy;
    const complete = () => { if (ready) onComplete(withRates(quote.tenders)); };
    const accept = () => {
      if (review && quote && quote.differenceOffered && !busy)
        onComplete(withRates(quote.tenders), { difference: review.difference, snapshot: review.snapshot });
    };
    const dueOf = (account) => quote && (quote.accounts || []).find((entry) => entry.moneyAccountSyncId === account);
    // The change is handed back in the currency of the cash tender it comes out of.
    const changed = quote && quote.tenders.find((tender) => tender.changeMinor > 0);
    useEffect(() => {
      const first = document.querySelector('[data-sell=payment] input');
      if (first) first.focus();
    }, []);
    return html`<div class="till-panel" data-sell="payment" onKeyDown=${(e) => {
        if (e.key === 'F12' || (e.key === 'Enter' && e.target.tagName === 'INPUT')) { e.preventDefault(); complete(); }
        if (e.key === 'Escape') { e.preventDefault(); onBack(); } }}>
      <h2>${t('sell.payment')}</h2>
      <dl class="totals till-totals">
        <dt>${t('sell.total')}</dt><dd class="grand" data-due="">${money(workspace.summary.totalMinor, currency)}</dd>
        ${quote && html`<dt>${t('sell.tendered')}</dt><dd data-tendered="">${money(quote.tenderedMinor, currency)}</dd>
          <dt>${t('sell.remaining')}</dt><dd data-remaining="">${money(quote.remainingMinor, currency)}</dd>
          <dt>${t('sell.change')}</dt><dd class="grand" data-change="" data-currency=${changed ? changed.currency : currency}>${changed
            ? html`${money(changed.changeMinor, changed.currency)} ${changed.currency !== currency ? changed.currency : ''}`
            : money(quote.changeMinor, currency)}</dd>`}
      </dl>
      ${accounts.map((a) => {
        const rate = rates[a.currency];
        const missing = a.currency !== currency && (!rate || rate.missing);
        const due = dueOf(a.money_account_sync_id);
        return html`<div class="field tender" data-tender=${a.money_account_sync_id} data-kind=${a.account_kind} data-currency=${a.currency}>
        <label><span>${a.money_account_name} (${a.currency})</span>${' '}
          ${a.currency !== currency && !missing && rate.quote && html`<small class="muted" data-rate=""><bdi dir="ltr">${rate.quote.inverse
            ? t('sell.rate', { from: workspace.baseCurrency, to: a.currency, value: rate.quote.value })
            : t('sell.rate', { from: a.currency, to: workspace.baseCurrency, value: rate.quote.value })}</bdi></small>`}
          ${missing && html`<small class="short" data-missing-rate="">${t('sell.noRate')}</small>`}</label>
        <div class="tender-row">
          <${K.DecimalInput} name=${'tender.' + a.money_account_sync_id} className="money big" value=${typed[a.money_account_sync_id] || ''}
            disabled=${missing} onInput=${(v) => setTyped(Object.assign({}, typed, { [a.money_account_sync_id]: v }))} />
          <button type="button" class="till-button" data-action="exact" disabled=${missing} onClick=${() => exact(a.money_account_sync_id)}>${t('sell.exact')}</button>
        </div>
        ${a.currency !== currency && due && due.dueMinor !== null && html`<small class="muted">${t('sell.dueIn') + ' '}<span data-due-in="">${money(due.dueMinor, a.currency)}</span> ${a.currency}</small>`}
        </div>`;
      })}
      ${review && quote && quote.differenceOffered && html`<div class="notice" data-conversion-difference="">
        <p>${t('sell.differenceText')}</p>
        <p>${t('sell.conversionDifference')}: <span data-offered-difference="">${money(review.difference, currency)}</span> ${currency}</p>
        <button type="button" class="till-button" data-action="accept-difference" disabled=${busy} onClick=${accept}>
          <span>${t('sell.acceptDifference')}</span></button></div>`}
      <${K.ErrorLine} error=${error} />
      <div class="buttons till-actions">
        <${KeyButton} action="complete" primary=${true} disabled=${!ready} onClick=${complete} />
        <button type="button" class="till-button" data-action="back" onClick=${onBack}><span>${t('sell.backToSale')}</span><kbd>Esc</kbd></button>
      </div>
    </div>`;
  }

  // ---- after a checkout: done, or its outcome to settle ------------------------------------------
  function Outcome({ outcome, onNewSale, onRetry, onCancel, onCheck, busy }) {
    const currency = outcome.currency;
    if (outcome.state === 'completed')
      return html`<div class="till-panel done" data-sell="completed" data-reference=${outcome.reference}>
        <h2>${t('sell.completed')}</h2>
        <p class="reference">${t('sell.receiptNumber')}: <bdi dir="ltr" data-receipt="">${outcome.reference}</bdi></p>
        <dl class="totals till-totals">
          <dt>${t('sell.total')}</dt><dd data-total="">${money(outcome.totalMinor, currency)}</dd>
          <dt>${t('sell.change')}</dt><dd class="grand" data-change="" data-currency=${outcome.changeCurrency}>${money(outcome.changeMinor, outcome.changeCurrency)}
            ${outcome.changeCurrency !== currency ? outcome.changeCurrency : ''}</dd>
        </dl>
        ${outcome.recovered && html`<p class="notice" data-recovered="">${t('sell.recoveredCompleted')}</p>`}
        ${outcome.print && html`<p class="muted" data-print=${outcome.print}>${t('sell.print.' + outcome.print)}</p>`}
        <div class="buttons till-actions">
          <${KeyButton} action="newSale" primary=${true} label=${t('sell.newSale')} onClick=${onNewSale} />
          <${KeyButton} action="reprint" onClick=${outcome.onReprint} />
        </div></div>`;
    if (outcome.state === 'prepared')
      return html`<div class="till-panel" data-sell="not-completed">
        <h2>${t('sell.notCompleted')}</h2><p>${t('sell.notCompletedText')}</p>
        <div class="buttons till-actions">
          <button type="button" class="primary till-button" data-action="retry" disabled=${busy} onClick=${onRetry}><span>${t('sell.retry')}</span></button>
          <button type="button" class="till-button" data-action="cancel-checkout" disabled=${busy} onClick=${onCancel}><span>${t('sell.backToSale')}</span></button>
        </div></div>`;
    return html`<div class="till-panel uncertain" data-sell="uncertain">
      <h2>${t('sell.uncertain')}</h2><p>${t('sell.uncertainText')}</p>
      <${K.ErrorLine} error=${outcome.error} />
      <div class="buttons till-actions">
        <button type="button" class="primary till-button" data-action="check-checkout" disabled=${busy} onClick=${onCheck}><span>${t('sell.check')}</span></button>
      </div></div>`;
  }

  // ---- the cart -------------------------------------------------------------------------------
  function CartLine({ line, figures, stock, currency, onQuantity, onRemove }) {
    const [text, setText] = useState(String(line.quantity));
    useEffect(() => setText(String(line.quantity)), [line.quantity]);
    const commit = () => {
      const value = K.normalizeDecimal(text);
      if (K.isDecimal(value) && Number(value) > 0 && Number(value) !== line.quantity) onQuantity(Number(value));
      else setText(String(line.quantity));
    };
    const short = stock && !stock.sufficient;
    return html`<tr data-line=${line.lineId} data-product=${line.productSyncId} class=${short ? 'short-line' : ''}>
      <td class="product-cell">${figures ? figures.name : ''}
        ${stock && html`<small class=${'stock' + (short ? ' short' : '')} data-stock=${stock.availableQuantity}>${t(short ? 'sell.short' : 'sell.inStock', { quantity: K.formatDecimal(stock.availableQuantity) })}</small>`}</td>
      <td class="kind-quantity"><input type="text" inputmode="decimal" dir="ltr" class="quantity" name=${'quantity.' + line.lineId} value=${text}
        onInput=${(e) => setText(e.target.value)} onBlur=${commit}
        onKeyDown=${(e) => { if (e.key === 'Enter') { e.preventDefault(); commit(); K.focusBarcode(); } }} /></td>
      <td class="kind-money">${money(line.unitPriceMinor, currency)}</td>
      <td class="kind-money">${line.discountMinor ? money(line.discountMinor, currency) : ''}</td>
      <td class="kind-money" data-amount="">${figures ? money(figures.netMinor, currency) : ''}</td>
      <td><button type="button" class="danger" data-action="remove-line" title=${t('sell.removeLine')} onClick=${onRemove}>✕</button></td>
    </tr>`;
  }

  // Customers and held sales are picked from console searches; a picker is a small panel.
  function SearchPanel({ kind, op, onPick, onBack, render }) {
    const [text, setText] = useState('');
    const [found, setFound] = useState({ items: [] });
    const [error, setError] = useState(null);
    useEffect(() => {
      K.call(op, { text }).then(setFound).catch(setError);
    }, [text]);
    return html`<div class="till-panel" data-sell=${kind} onKeyDown=${(e) => { if (e.key === 'Escape') { e.preventDefault(); onBack(); } }}>
      <h2>${t('sell.' + kind)}</h2>
      <input type="search" name=${kind + '-search'} dir="auto" autofocus value=${text} placeholder=${t('sell.searchText')}
        onInput=${(e) => setText(e.target.value)} />
      <${K.ErrorLine} error=${error} />
      <ul class="pick-list">${(found.items || []).map((item, index) => html`<li><button type="button" class="till-button" data-pick=${index}
        onClick=${() => onPick(item)}>${render(item)}</button></li>`)}
        ${(found.items || []).length === 0 && html`<li class="muted">${t('common.noMatch')}</li>`}</ul>
      <button type="button" class="till-button" data-action="back" onClick=${onBack}><span>${t('sell.backToSale')}</span><kbd>Esc</kbd></button>
    </div>`;
  }

  function ValuePanel({ kind, initial, onSave, onBack }) {
    const [value, setValue] = useState(initial || '');
    return html`<form class="till-panel" data-sell=${kind} onSubmit=${(e) => { e.preventDefault(); onSave(value); }}
        onKeyDown=${(e) => { if (e.key === 'Escape') { e.preventDefault(); onBack(); } }}>
      <h2>${t('sell.' + kind)}</h2>
      <input type="text" name=${kind} dir=${kind === 'discount' ? 'ltr' : 'auto'} class=${kind === 'discount' ? 'money big' : 'big'}
        autofocus value=${value} onInput=${(e) => setValue(e.target.value)} />
      <div class="buttons till-actions"><button type="submit" class="primary till-button" data-action=${'save-' + kind}><span>${t('common.save')}</span><kbd>Enter</kbd></button>
        <button type="button" class="till-button" data-action="back" onClick=${onBack}><span>${t('sell.backToSale')}</span><kbd>Esc</kbd></button></div>
    </form>`;
  }

  // ---- the screen -----------------------------------------------------------------------------
  K.SellScreen = function SellScreen() {
    const [phase, setPhase] = useState('loading');
    const [workspace, setWorkspaceState] = useState(null);
    const [panel, setPanel] = useState(null);
    const [found, setFound] = useState(null);
    const [stock, setStock] = useState({});
    const [outcome, setOutcome] = useState(null);
    const [customerName, setCustomerName] = useState('');
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    const [code, setCode] = useState('');
    const [priceLists, setPriceLists] = useState([]);
    const current = useRef(null);
    const queue = useRef(Promise.resolve());
    const inFlight = useRef(false);
    const barcode = useRef(null);

    const setWorkspace = (answer) => {
      current.current = answer;
      setWorkspaceState(answer);
      const lines = answer.cart.content.lines;
      if (lines.length === 0) { setStock({}); return; }
      K.call('pos-carts.stock-check', { content: answer.cart.content }).then((check) => {
        if (current.current !== answer) return;
        const byProduct = {};
        for (const item of check.items) byProduct[item.productSyncId] = item;
        setStock(byProduct);
      }).catch(() => {});
    };
    K.focusBarcode = () => { if (barcode.current) barcode.current.focus(); };

    async function load() {
      setError(null);
      try {
        const session = await K.call('pos-sessions.active');
        if (!session) { setPhase('open'); return; }
        const loaded = await K.call('pos-carts.load');
        setWorkspace(loaded);
        setPhase('selling');
        loadPriceLists(loaded.session.registerId);
        // A checkout whose outcome this page never learnt is settled before anything else.
        const pending = readPending();
        if (pending) await settle(pending, true);
      } catch (failure) {
        setError(failure);
        setPhase((old) => (old === 'loading' ? 'failed' : old));
      }
    }
    useEffect(() => { load(); }, []);

    // The register's price lists a sale can switch to: its own and the additional ones. Without
    // additional lists (or the right to read them) there is nothing to switch and no picker.
    async function loadPriceLists(registerId) {
      try {
        const [register, lists] = await Promise.all([K.call('pos-registers.get', { id: registerId }), K.call('price-lists.list', {})]);
        if (!register.additionalPriceListIds.length) { setPriceLists([]); return; }
        const own = register.priceListId || (lists.find((list) => list.isDefault) || {}).id;
        const ids = [own].concat(register.additionalPriceListIds);
        setPriceLists(lists.filter((list) => ids.includes(list.id) && !list.archivedAt)
          .map((list) => ({ syncId: list.id === own ? '' : list.syncId, name: K.localName(list.names) })));
      } catch (failure) {
        setPriceLists([]);
      }
    }

    // One cart change after another, each on the latest revision.
    function change(makeCall) {
      queue.current = queue.current.then(async () => {
        try {
          const [op, args] = makeCall(current.current);
          const answer = await K.call(op, Object.assign({ cartId: current.current.cart.cartId, revision: current.current.cart.revision }, args));
          setWorkspace(answer);
          setError(null);
        } catch (failure) {
          setError(failure);
          // Another window changed the cart: the screen shows it as it now is.
          if (failure && failure.code === 'pos.checkout_revision_conflict') setWorkspace(await K.call('pos-carts.load'));
        }
      });
      return queue.current;
    }
    const saveLines = (lines) => change((ws) => ['pos-carts.save', { content: Object.assign({}, ws.cart.content, { lines: lines(ws.cart.content.lines) }) }]);

    // A catalogue search priced with the cart's price list, as its lines are.
    const catalog = (args) => {
      const list = current.current && current.current.cart.content.priceListSyncId;
      return K.call('pos-carts.catalog', list ? Object.assign({ priceListSyncId: list }, args) : args);
    };

    function addProduct(product) {
      setFound(null);
      return saveLines((lines) => withProduct(lines, product));
    }

    // A scan: the product whose barcode is exactly the code, else the products whose name, SKU or
    // barcode contains it. The lookups run in the same order as the scans.
    function scan(text) {
      const value = text.trim();
      if (!value) return;
      queue.current = queue.current.then(async () => {
        try {
          const exact = await catalog({ text: value, barcode: true });
          const priced = exact.items.filter((item) => item.unitPriceMinor !== null);
          if (priced.length === 1) {
            setFound(null);
            const ws = current.current;
            const next = withProduct(ws.cart.content.lines, priced[0]);
            setWorkspace(await K.call('pos-carts.save', { cartId: ws.cart.cartId, revision: ws.cart.revision,
              content: Object.assign({}, ws.cart.content, { lines: next }) }));
            setError(null);
            return;
          }
          const search = await catalog({ text: value });
          setFound({ text: value, items: search.items });
        } catch (failure) {
          setError(failure);
        }
      });
    }

    // ---- checkout ----------------------------------------------------------------------------
    function completedOutcome(record, recovered) {
      const terms = record.intent.terms;
      // The change comes out of one cash tender, in that tender's currency.
      const changed = terms.tenders.find((tender) => tender.changeMinor > 0);
      const currency = record.intent.content.currency;
      return { state: 'completed', reference: record.result.reference, totalMinor: terms.totalMinor,
        changeMinor: changed ? changed.changeMinor : 0, changeCurrency: changed ? changed.currency : currency,
        currency, recovered, checkoutKey: record.checkoutKey };
    }
    // Settles a checkout whose outcome the page does not know, with its own key.
    async function settle(pending, recovered) {
      setBusy(true);
      try {
        let record;
        try {
          // Without its key yet (the answer of prepare was lost) the attempt is found by its cart
          // revision: preparing the same revision again answers the attempt already made.
          if (!pending.checkoutKey) {
            const prepared = await K.call('pos-checkout.prepare', { cartId: pending.cartId, cartRevision: pending.revision,
              content: pending.content, terms: pending.terms || { tenders: pending.tenders } });
            pending = Object.assign({}, pending, { checkoutKey: prepared.checkoutKey });
            writePending(pending);
          }
          record = await K.call('pos-checkout.lookup', { checkoutKey: pending.checkoutKey });
        } catch (failure) {
          if (isLostAnswer(failure)) throw failure;
          // No attempt under that key: nothing was prepared, nothing sold.
          writePending(null);
          setOutcome(null);
          return;
        }
        if (record.status === 'uncertain') record = (await K.call('pos-checkout.recover', { checkoutKey: pending.checkoutKey })).record;
        if (record.status === 'completed') {
          writePending(null);
          showCompleted(completedOutcome(record, recovered));
        } else if (record.status === 'prepared' && !record.fenced) {
          setOutcome({ state: 'prepared', checkoutKey: pending.checkoutKey });
        } else {
          writePending(null);
          setOutcome(null);
          setError({ message: t('sell.checkoutFailed') });
        }
      } catch (failure) {
        setOutcome({ state: 'uncertain', error: failure, pending });
      } finally {
        setBusy(false);
      }
    }
    function showCompleted(done) {
      done.onReprint = () => K.call('pos-checkout.print-receipt', { checkoutKey: done.checkoutKey })
        .then((attempt) => setOutcome(Object.assign({}, done, { print: attempt && attempt.status === 'accepted' ? 'copy' : 'failed' })))
        .catch(setError);
      setOutcome(done);
    }
    async function execute(checkoutKey) {
      const result = await K.call('pos-checkout.execute', { checkoutKey });
      writePending(null);
      const record = await K.call('pos-checkout.lookup', { checkoutKey });
      const done = completedOutcome(record, false);
      const attempts = (result.printing && result.printing.attempts) || [];
      done.print = attempts.length === 0 ? null : attempts.every((a) => a.status === 'accepted') ? 'sent' : 'failed';
      showCompleted(done);
    }
    // Prepare then execute, once: the button is off while it runs, and the key stays the same
    // for every try of this cart revision.
    async function checkout(tenders, acceptance) {
      if (inFlight.current) return;
      inFlight.current = true;
      setBusy(true);
      setError(null);
      await queue.current;
      const ws = current.current;
      const terms = acceptance ? { tenders, acceptance } : { tenders };
      const pending = { checkoutKey: null, cartId: ws.cart.cartId, revision: ws.cart.revision, content: ws.cart.content, tenders, terms };
      writePending(pending);
      let prepared = false;
      try {
        const intent = await K.call('pos-checkout.prepare', { cartId: ws.cart.cartId, cartRevision: ws.cart.revision,
          content: ws.cart.content, terms });
        prepared = true;
        pending.checkoutKey = intent.checkoutKey;
        writePending(pending);
        if (intent.status === 'completed') await settle(pending, false);
        else await execute(pending.checkoutKey);
        setPanel(null);
      } catch (failure) {
        if (!prepared && !isLostAnswer(failure)) {
          writePending(null);
          setError(failure);
          // A rate edited since the screen showed it: the cart answer brings the day's rates.
          if (failure && failure.code === 'pos.checkout_exchange_rate_changed') setWorkspace(await K.call('pos-carts.load'));
        } else if (isLostAnswer(failure)) {
          setOutcome({ state: 'uncertain', error: failure, pending });
        } else {
          await settle(pending, false);
          setError(failure);
        }
      } finally {
        inFlight.current = false;
        setBusy(false);
      }
    }
    async function retry() {
      if (inFlight.current) return;
      inFlight.current = true;
      setBusy(true);
      try {
        await execute(outcome.checkoutKey);
      } catch (failure) {
        if (isLostAnswer(failure)) setOutcome({ state: 'uncertain', error: failure, pending: { checkoutKey: outcome.checkoutKey } });
        else await settle({ checkoutKey: outcome.checkoutKey }, false);
      } finally {
        inFlight.current = false;
        setBusy(false);
      }
    }
    async function cancelCheckout() {
      setBusy(true);
      try {
        await K.call('pos-checkout.cancel', { checkoutKey: outcome.checkoutKey });
        writePending(null);
        setOutcome(null);
        setWorkspace(await K.call('pos-carts.load'));
      } catch (failure) {
        setError(failure);
      }
      setBusy(false);
    }
    async function newSale() {
      setOutcome(null);
      setPanel(null);
      setCustomerName('');
      try {
        setWorkspace(await K.call('pos-carts.load'));
      } catch (failure) {
        setError(failure);
      }
      K.focusBarcode();
    }

    // ---- keys --------------------------------------------------------------------------------
    const hasLines = workspace && workspace.cart.content.lines.length > 0;
    const actions = {
      F2: () => { setPanel(null); K.focusBarcode(); },
      F3: () => setPanel('customer'),
      F4: () => hasLines && setPanel('discount'),
      F5: () => outcome && outcome.onReprint && outcome.onReprint(),
      F6: () => hasLines && change(() => ['pos-carts.hold', {}]).then(() => setCustomerName('')),
      F7: () => setPanel('held'),
      F8: () => setPanel('note'),
      F9: () => hasLines && !outcome && setPanel('pay'),
      F10: () => !outcome && setPanel('close'),
    };
    useEffect(() => {
      const listener = (e) => {
        if (phase !== 'selling') return;
        if (outcome && outcome.state === 'completed' && (e.key === 'Enter' || e.key === 'Escape') && e.target === document.body) {
          e.preventDefault();
          newSale();
          return;
        }
        const action = actions[e.key];
        if (action && (panel !== 'pay' || e.key === 'F9')) { e.preventDefault(); action(); return; }
        // A scanner's keys typed while nothing is focused go to the barcode field.
        if (!panel && e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey &&
            (e.target === document.body || !e.target.closest('input, textarea, select'))) K.focusBarcode();
      };
      document.addEventListener('keydown', listener);
      return () => document.removeEventListener('keydown', listener);
    });
    useEffect(() => { if (!panel && !outcome) K.focusBarcode(); }, [panel, outcome, phase]);

    if (phase === 'loading') return html`<section class="screen till" data-screen="sell"><p class="muted">${t('startup.loading')}</p></section>`;
    if (phase === 'failed') return html`<section class="screen till" data-screen="sell"><${K.ErrorLine} error=${error} />
      <button type="button" onClick=${load}>${t('startup.retry')}</button></section>`;
    if (phase === 'open') return html`<${OpenSession} onOpened=${() => { setPhase('loading'); load(); }} />`;
    if (panel === 'close')
      return html`<${CloseSession} session=${workspace.session} onBack=${() => setPanel(null)}
        onClosed=${() => { setPanel(null); setWorkspaceState(null); setPhase('open'); }} />`;

    const content = workspace.cart.content;
    const currency = content.currency;
    // Category tiles where categories are on for the till: the workspace answer lists them (all
    // products first, the register's categories, then the uncategorised ones) and a tile shows
    // its category's products through the catalogue search.
    const categories = Array.isArray(workspace.categories) ? workspace.categories : [];
    const categoryName = (category) => (category.key === 'all' ? t('sell.category.all')
      : category.key === 'none' ? t('sell.category.none') : category.name);
    const browse = (category) => {
      catalog({ category: category.key })
        .then((answer) => setFound({ text: categoryName(category), category: category.key, items: answer.items }))
        .catch(setError);
    };
    const figures = {};
    for (const line of workspace.summary.lines) figures[line.lineId] = line;
    const session = workspace.session;
    return html`<section class="screen till" data-screen="sell" data-sell="cart" data-cart=${workspace.cart.cartId}>
      <header class="till-head">
        <div class="till-who"><strong>${session.registerSnapshot.name}</strong>
          <span class="muted">${session.cashierName}</span></div>
        <div class="till-buttons">
          <${KeyButton} action="held" label=${t('sell.held') + (workspace.heldSales ? ' (' + workspace.heldSales + ')' : '')} onClick=${actions.F7} />
          <${KeyButton} action="close" onClick=${actions.F10} disabled=${!!outcome} />
        </div>
      </header>
      <form class="scan" data-form="scan" onSubmit=${(e) => {
          // The field's own text: a scanner's Enter can come before the page has drawn its last key.
          e.preventDefault(); const value = barcode.current.value; barcode.current.value = ''; setCode(''); scan(value); }}>
        <input ref=${barcode} type="text" name="barcode" dir="ltr" class="big" autocomplete="off" placeholder=${t('sell.scan')}
          aria-label=${t('sell.scan')} value=${code} disabled=${!!outcome} onInput=${(e) => setCode(e.target.value)} />
        <button type="submit" class="till-button" data-action="search" disabled=${!!outcome}><span>${t('sell.search')}</span><kbd>Enter</kbd></button>
      </form>
      <${K.ErrorLine} error=${error} />
      ${categories.length > 0 && html`<div class="tiles category-tiles" data-categories="">${categories.map((category) => html`
        <button type="button" class=${'tile' + (found && found.category === category.key ? ' chosen' : '')} data-category=${category.key}
          style=${category.color ? 'border-inline-start: 6px solid ' + category.color : ''} onClick=${() => browse(category)}>
          <span>${categoryName(category)}</span></button>`)}</div>`}
      ${found && html`<div class="found" data-found=${found.text}>
        ${found.items.length === 0 && html`<p class="muted">${found.category ? t('common.noMatch') : t('sell.nothingFound', { text: found.text })}</p>`}
        <div class="tiles product-tiles">${found.items.map((item) => html`<button type="button" class="tile" data-product=${item.productSyncId}
          disabled=${item.unitPriceMinor === null} onClick=${() => addProduct(item)}>
          <span>${item.name}</span><small>${item.unitPriceMinor === null ? t('sell.noPrice') : money(item.unitPriceMinor, currency)}</small></button>`)}</div>
      </div>`}
      <div class="till-body">
        <div class="till-cart">
          <table class="list cart-lines" data-lines="cart">
            <thead><tr><th>${t('sell.product')}</th><th class="kind-quantity">${t('sell.quantity')}</th><th class="kind-money">${t('sell.price')}</th>
              <th class="kind-money">${t('sell.discount')}</th><th class="kind-money">${t('sell.amount')}</th><th></th></tr></thead>
            <tbody>${content.lines.map((line) => html`<${CartLine} key=${line.lineId} line=${line} figures=${figures[line.lineId]}
                stock=${stock[line.productSyncId]} currency=${currency}
                onQuantity=${(quantity) => saveLines((lines) => lines.map((l) => (l.lineId === line.lineId ? Object.assign({}, l, { quantity }) : l)))}
                onRemove=${() => saveLines((lines) => lines.filter((l) => l.lineId !== line.lineId))} />`)}</tbody>
          </table>
          ${content.lines.length === 0 && html`<p class="muted empty-cart">${t('sell.emptyCart')}</p>`}
        </div>
        <aside class="till-side">
          <dl class="totals till-totals" data-totals="">
            <dt>${t('sell.subtotal')}</dt><dd data-total="subtotal">${money(workspace.summary.subtotalMinor, currency)}</dd>
            <dt>${t('sell.discount')}</dt><dd data-total="discount">${money(workspace.summary.discountMinor, currency)}</dd>
            <dt class="grand">${t('sell.total')}</dt><dd class="grand" data-total="total">${money(workspace.summary.totalMinor, currency)}</dd>
          </dl>
          ${priceLists.length > 1 && html`<label class="field"><span>${t('sell.priceList')}</span>
            <select name="priceList" value=${content.priceListSyncId || ''} disabled=${!!outcome}
              onChange=${(e) => { const chosen = e.target.value; change(() => ['pos-carts.switch-price-list', chosen ? { priceListSyncId: chosen } : {}]); }}>
              ${priceLists.map((list) => html`<option value=${list.syncId}>${list.name}</option>`)}</select></label>`}
          <p class="till-meta" data-customer="">${t('sell.customer')}: ${content.customerSyncId ? customerName || t('sell.namedCustomer') : t('sell.walkIn')}</p>
          ${content.note && html`<p class="till-meta" data-note="">${t('sell.note')}: ${content.note}</p>`}
          <div class="till-grid">
            <${KeyButton} action="customer" onClick=${actions.F3} disabled=${!!outcome} />
            <${KeyButton} action="discount" onClick=${actions.F4} disabled=${!hasLines || !!outcome} />
            <${KeyButton} action="note" onClick=${actions.F8} disabled=${!!outcome} />
            <${KeyButton} action="hold" onClick=${actions.F6} disabled=${!hasLines || !!outcome} />
          </div>
          <${KeyButton} action="pay" primary=${true} onClick=${actions.F9} disabled=${!hasLines || !!outcome || busy} />
        </aside>
      </div>
      ${outcome && html`<${Outcome} outcome=${outcome} busy=${busy} onNewSale=${newSale} onRetry=${retry} onCancel=${cancelCheckout}
        onCheck=${() => settle(outcome.pending || readPending() || { checkoutKey: outcome.checkoutKey }, true)} />`}
      ${!outcome && panel === 'pay' && html`<${Payment} workspace=${workspace} busy=${busy} onComplete=${checkout} onBack=${() => setPanel(null)} />`}
      ${!outcome && panel === 'customer' && html`<${SearchPanel} kind="customer" op="pos-carts.customers" render=${(item) => item.label}
        onBack=${() => setPanel(null)}
        onPick=${(item) => { setPanel(null); setCustomerName(item.label); change(() => ['pos-carts.select-customer', { customerSyncId: item.value }]); }} />`}
      ${!outcome && panel === 'held' && html`<${SearchPanel} kind="held" op="pos-carts.held" onBack=${() => setPanel(null)}
        render=${(item) => html`<span>${item.note || K.formatInstant(item.updatedAt)}</span>
          <span class="muted">${t('sell.lineCount', { count: item.lineCount })}</span>${money(item.totalMinor, item.currency)}`}
        onPick=${(item) => { setPanel(null); change(() => ['pos-carts.resume', { heldCartId: item.cartId, holdCurrent: hasLines }]); }} />`}
      ${!outcome && panel === 'discount' && html`<${ValuePanel} kind="discount" initial=${workspace.summary.discountMinor ? K.minorToDecimal(workspace.summary.discountMinor) : ''}
        onBack=${() => setPanel(null)}
        onSave=${(value) => {
          const minor = K.decimalToMinor(value || '0');
          if (minor === null) { setError({ message: t('form.tooManyDecimals') }); return; }
          setPanel(null);
          change(() => ['pos-carts.discount', { discountMinor: minor }]);
        }} />`}
      ${!outcome && panel === 'note' && html`<${ValuePanel} kind="note" initial=${content.note} onBack=${() => setPanel(null)}
        onSave=${(value) => { setPanel(null); change((ws) => ['pos-carts.save', { content: Object.assign({}, ws.cart.content, { note: value }) }]); }} />`}
    </section>`;
  };
})();
