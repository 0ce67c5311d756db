// Receiving or paying money against a party, with the party's open documents listed by number
// and their open amounts, and an allocation by amount to each. The open amounts come from
// "payment-matching.list"; the payment and each allocation are the console's own operations.
// A payment received in the business currency for one document that leaves a little of it open
// (99.97 on 100.00) can settle it in full: the console reviews the difference
// ("payments.review-settlement"), the screen shows the domain's figure, and only when the person
// accepts it is the payment made with the difference ("payments.accept-difference").
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect } = window.htmPreact;
  const t = (key, values) => K.t(key, values);

  const DOCUMENT_RESOURCES = { invoice: 'invoices', bill: 'bills', credit_note: 'credit-notes', debit_note: 'debit-notes' };

  function OpenDocument({ document, value, onInput }) {
    const resource = DOCUMENT_RESOURCES[document.kind];
    const [number, setNumber] = useState('');
    useEffect(() => {
      if (resource) K.fetchName(resource, document.id).then(setNumber);
    }, [document.kind, document.id]);
    const invalid = value && K.decimalToMinor(value) === null;
    return html`<tr data-open-document=${number || document.id}>
      <td>${K.choiceText({ name: 'targetKind' }, document.kind)}</td>
      <td><bdi dir="ltr" data-number="">${number}</bdi></td>
      <td>${K.formatDate(document.issuedAt)}</td>
      <td class="kind-money"><bdi class="money" dir="ltr">${K.formatMoney(document.totalMinor, document.currency, true)}</bdi></td>
      <td class="kind-money"><bdi class="money" dir="ltr" data-open="">${K.formatMoney(document.openMinor, document.currency, true)}</bdi> ${document.currency}</td>
      <td class=${invalid ? 'refused' : ''}><${K.DecimalInput} name=${'allocate.' + document.kind + '.' + document.id} className="money" value=${value} onInput=${onInput} /></td>
      <td><button type="button" data-action="allocate-open" onClick=${() => onInput(K.formatDecimal(K.minorToDecimal(document.openMinor)).replace(/,/g, ''))}>${t('payments.allOpen')}</button></td>
    </tr>`;
  }

  // The one document a payment would settle with an accepted difference: the payment (an inflow in
  // the business currency) goes wholly to one invoice or debit note and leaves part of it open.
  function differenceTarget(direction, values, open, allocations) {
    if (direction !== 'inflow' || values.currency !== K.baseCurrency()) return null;
    const amount = K.decimalToMinor(values.amount);
    if (amount === null || amount <= 0) return null;
    const typed = open.documents.filter((d) => allocations[d.kind + '.' + d.id]);
    if (typed.length !== 1) return null;
    const document = typed[0];
    if (!['invoice', 'debit_note'].includes(document.kind) || document.currency !== values.currency) return null;
    const allocated = K.decimalToMinor(allocations[document.kind + '.' + document.id]);
    return allocated === amount && amount < document.openMinor ? document : null;
  }

  K.PaymentEditor = function PaymentEditor({ resource }) {
    const [direction, setDirection] = useState('inflow');
    const [partyId, setPartyId] = useState(null);
    const [values, setValues] = useState({ currency: K.baseCurrency(), paidAt: K.today(), amount: '', paymentMethod: 'cash' });
    const [open, setOpen] = useState({ documents: [] });
    const [allocations, setAllocations] = useState({});
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    const [review, setReview] = useState(null); // {document, tenders, difference, snapshot, number}
    const set = (name, value) => { setReview(null); setValues((old) => Object.assign({}, old, { [name]: value })); };
    const parties = direction === 'inflow' ? 'customers' : 'vendors';
    useEffect(() => {
      setAllocations({});
      if (!partyId) { setOpen({ documents: [] }); return; }
      K.call('payment-matching.list', { partyId, direction }).then(setOpen).catch(setError);
    }, [partyId, direction]);

    const settling = differenceTarget(direction, values, open, allocations);
    // The tender the payment is, as the settlement operations take it.
    const tenders = () => {
      const tender = { amount: K.normalizeDecimal(values.amount), currency: values.currency, method: values.paymentMethod };
      if (values.moneyAccountId) tender.moneyAccountId = values.moneyAccountId;
      return [tender];
    };
    async function reviewDifference() {
      setError(null);
      const document = settling;
      try {
        const answer = await K.call('payments.review-settlement', { targetKind: document.kind, targetId: document.id, tenders: tenders() });
        const number = await K.fetchName(DOCUMENT_RESOURCES[document.kind], document.id);
        setReview({ document, tenders: tenders(), difference: answer.difference, snapshot: answer.snapshot, number });
      } catch (failure) {
        setError(failure);
      }
    }
    async function acceptDifference() {
      setError(null);
      setBusy(true);
      try {
        const answer = await K.call('payments.accept-difference', { targetKind: review.document.kind, targetId: review.document.id,
          tenders: review.tenders, difference: review.difference, snapshot: review.snapshot, paidAt: values.paidAt });
        setBusy(false);
        K.forgetNames();
        location.hash = K.resourcePath(resource.key) + '/' + answer.payments[0].id;
      } catch (failure) {
        setBusy(false);
        setReview(null);
        setError(failure);
      }
    }

    async function save() {
      setError(null);
      const amount = K.normalizeDecimal(values.amount);
      if (!K.isDecimal(amount)) { setError({ field: 'amount', message: t('form.notANumber') }); return; }
      const planned = [];
      for (const document of open.documents) {
        const typed = allocations[document.kind + '.' + document.id];
        if (!typed) continue;
        const minor = K.decimalToMinor(typed);
        if (minor === null) { setError({ field: 'allocations', message: t('form.tooManyDecimals') }); return; }
        if (minor > 0) planned.push({ targetKind: document.kind, targetId: document.id, amountMinor: minor });
      }
      setBusy(true);
      const args = { direction, amount, currency: values.currency, paidAt: values.paidAt, paymentMethod: values.paymentMethod };
      if (partyId) args.partyId = partyId;
      if (values.moneyAccountId) args.moneyAccountId = values.moneyAccountId;
      if (values.notes) args.notes = values.notes;
      let payment;
      try {
        payment = await K.call('payments.create', args);
      } catch (failure) {
        setBusy(false);
        setError(failure);
        return;
      }
      // The payment stands on its own; an allocation refused after it is shown on its record,
      // where the rest of it can be allocated again.
      for (const allocation of planned) {
        try {
          await K.call('payments.allocate', Object.assign({ id: payment.id }, allocation));
        } catch (failure) {
          sessionStorage.setItem('kestrova.payment-notice', K.errorText(failure));
          break;
        }
      }
      setBusy(false);
      K.forgetNames();
      location.hash = K.resourcePath(resource.key) + '/' + payment.id;
    }

    const field = error && error.field;
    const code = error && K.errorField(error, ['amount', 'currency', 'paidAt', 'moneyAccountId', 'partyId']);
    const near = (name) => (field === name || code === name) && html`<p class="error field-error" role="alert" data-refusal=${name}>${K.errorText(error)}</p>`;
    return html`<section class="screen payment-editor" data-resource=${resource.key} data-payment="new">
      <header class="screen-head"><h1>${t(direction === 'inflow' ? 'payments.receive' : 'payments.pay')}</h1>
        <a class="button" href=${K.resourcePath(resource.key)}>${t('common.back')}</a></header>
      <div class="document-head">
        <div class="field" data-field="direction"><label><span>${t('field.direction')}</span></label>
          <select name="direction" value=${direction} onChange=${(e) => { setDirection(e.target.value); setPartyId(null); }}>
            <option value="inflow">${t('payments.receive')}</option><option value="outflow">${t('payments.pay')}</option></select></div>
        <div class="field" data-field="partyId"><label><span>${t(direction === 'inflow' ? 'documents.customer' : 'documents.vendor')}</span></label>
          <${K.ReferencePicker} key=${parties} name="partyId" resourceKey=${parties} value=${partyId} onPick=${setPartyId} />${near('partyId')}</div>
        <div class=${'field' + (field === 'amount' || code === 'amount' ? ' refused' : '')} data-field="amount"><label><span>${t('field.amount')}</span></label>
          <${K.DecimalInput} name="amount" className="money" value=${values.amount} onInput=${(v) => set('amount', v)} />${near('amount')}</div>
        <div class="field" data-field="currency"><label><span>${t('field.currency')}</span></label>
          <select name="currency" value=${values.currency} onChange=${(e) => set('currency', e.target.value)}>
            ${K.enabledCurrencies().map((c) => html`<option value=${c}>${c}</option>`)}</select>${near('currency')}</div>
        <div class="field" data-field="paidAt"><label><span>${t('field.paidAt')}</span></label>
          <input type="date" name="paidAt" value=${values.paidAt} onInput=${(e) => set('paidAt', e.target.value)} />${near('paidAt')}</div>
        <div class="field" data-field="paymentMethod"><label><span>${t('field.paymentMethod')}</span></label>
          <select name="paymentMethod" value=${values.paymentMethod} onChange=${(e) => set('paymentMethod', e.target.value)}>
            ${['cash', 'bank', 'wallet', 'other'].map((m) => html`<option value=${m}>${t('choice.' + m)}</option>`)}</select></div>
        <div class="field" data-field="moneyAccountId"><label><span>${t('field.moneyAccountId')}</span></label>
          <${K.ReferencePicker} name="moneyAccountId" resourceKey="money-accounts" value=${values.moneyAccountId}
            onPick=${(id) => set('moneyAccountId', id)} placeholder=${t('payments.defaultAccount')} />${near('moneyAccountId')}</div>
      </div>
      ${partyId && html`<h2>${t('payments.openDocuments')}</h2>
        ${open.documents.length === 0 && html`<p class="muted">${t('payments.nothingOpen')}</p>`}
        ${open.documents.length > 0 && html`<table class="list" data-open-documents="">
          <thead><tr><th>${t('field.kind')}</th><th>${t('field.number')}</th><th>${t('field.issuedAt')}</th>
            <th class="kind-money">${t('field.totalAmountMinor')}</th><th class="kind-money">${t('payments.open')}</th><th>${t('payments.allocate')}</th><th></th></tr></thead>
          <tbody>${open.documents.map((document) => html`<${OpenDocument} key=${document.kind + document.id} document=${document}
              value=${allocations[document.kind + '.' + document.id] || ''}
              onInput=${(v) => { setReview(null); setAllocations((old) => Object.assign({}, old, { [document.kind + '.' + document.id]: v })); }} />`)}</tbody>
        </table>`}
        ${near('allocations')}`}
      ${review && html`<div class="notice settlement-review" role="status" data-review="difference" data-difference=${review.difference}>
        ${review.difference > 0
          ? html`<p>${t('payments.differenceNotice', { difference: K.formatMoneyWithCode(review.difference, values.currency, true), number: review.number })}</p>
            <p><span>${t('payments.difference')}: </span><bdi class="money" dir="ltr" data-figure="difference">${K.formatMoneyWithCode(review.difference, values.currency, true)}</bdi></p>
            <div class="buttons"><button type="button" class="primary" data-action="accept-difference" disabled=${busy} onClick=${acceptDifference}>${t('payments.acceptDifference')}</button>
              <button type="button" onClick=${() => setReview(null)}>${t('common.cancel')}</button></div>`
          : html`<p>${t('payments.noDifference')}</p>`}
      </div>`}
      ${error && !field && !code && html`<${K.ErrorLine} error=${error} />`}
      <div class="buttons document-actions">
        <button type="button" class="primary" data-action="save-payment" disabled=${busy} onClick=${save}>${t('payments.save')}</button>
        ${settling && !review && html`<button type="button" data-action="review-difference" disabled=${busy} onClick=${reviewDifference}>${t('payments.reviewDifference')}</button>`}
      </div>
    </section>`;
  };

  // A notice left by the editor when an allocation was refused after the payment was made.
  K.takePaymentNotice = () => {
    const notice = sessionStorage.getItem('kestrova.payment-notice');
    sessionStorage.removeItem('kestrova.payment-notice');
    return notice;
  };
})();
