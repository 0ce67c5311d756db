// The document editor of invoices, bills, credit and debit notes and delivery notes, and the A4
// print view of a document.
//
// The editor keeps the document's input as the person typed it and asks the domain for
// everything else: prices from the price lists ("products.pos-prices", converted with the rates on
// file), stock at the location ("products.stock-check"), and the totals, line totals and rate from
// "<documents>.preview", which runs the submit and keeps nothing. It never computes money itself.
//
// A line discount is not a member of a document line: a discounted line is sent as its typed line
// total, the line's gross (price × quantity, as the domain's preview rounds it) less the discount,
// and the domain derives its unit price from that total. The editor only subtracts two amounts in
// storage units; the discount itself is not kept with the document.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect, useRef } = window.htmPreact;
  const t = (key, values) => K.t(key, values);
  // Changes made in one turn (a paste, a picked product) make one preview; an answer that
  // arrives after a newer change is dropped, so the totals always match what is on screen.
  const kPreviewDelayMs = 0;

  const isSales = (resource) => resource.module === 'sales';
  const partyResource = (resource) => {
    const party = resource.fields.find((f) => f.name === 'partyId');
    return party ? party.reference : 'customers';
  };

  // The input of a stored document, for the editor: the draft's own input, else the document's.
  function inputOf(record) {
    if (record.draft_input_json) {
      try {
        return JSON.parse(record.draft_input_json);
      } catch (error) {
        // A draft whose input cannot be read starts from the stored columns below.
      }
    }
    return {
      partyId: record.partyId ?? null,
      currency: record.currency,
      paymentType: record.payment_type,
      issuedAt: record.issued_at,
      dueDate: record.due_date,
      notes: record.notes,
      locationId: record.location_id,
      discountAmount: K.minorToDecimal(record.discount_amount_minor || 0),
      taxAmount: K.minorToDecimal(record.tax_amount_minor || 0),
      items: (record.items || []).map((item) => ({
        productId: item.product_id, name: item.product_name_snapshot,
        quantity: String(item.quantity), unitPrice: K.minorToDecimal(item.unit_price_minor),
        sellingUnitId: item.selling_unit_id,
      })),
    };
  }

  // What is sent to the console: the typed input with empty members and empty lines left out.
  function cleanInput(input) {
    const out = {};
    for (const [key, value] of Object.entries(input)) {
      if (value === null || value === undefined || value === '' || key === 'items') continue;
      out[key] = typeof value === 'string' ? K.normalizeDecimalIfNumeric(key, value) : value;
    }
    out.items = (input.items || []).filter((item) => item.productId || (item.name && item.name.trim()))
      .map((item) => {
        const line = {};
        for (const key of ['productId', 'name', 'quantity', 'unitPrice', 'lineTotal', 'sellingUnitId']) {
          const value = item[key];
          if (value === null || value === undefined || value === '') continue;
          line[key] = typeof value === 'string' ? K.normalizeDecimalIfNumeric(key, value) : value;
        }
        return line;
      });
    return out;
  }
  const NUMERIC = new Set(['quantity', 'unitPrice', 'lineTotal', 'discountAmount', 'taxAmount', 'exchangeRate']);
  const filledItem = (item) => item.productId || (item.name && item.name.trim());
  const hasDiscount = (item) => item.discount !== undefined && item.discount !== null && String(item.discount).trim() !== '';

  // The console's input for what is typed, line discounts made into typed line totals. previewOf
  // (args) answers the domain's preview of an input. Throws {field: 'discount', message} for a
  // discount that is not an amount or is more than its line.
  async function resolvedInput(input, previewOf) {
    const args = cleanInput(input);
    const filled = (input.items || []).filter(filledItem);
    if (!filled.some(hasDiscount)) return args;
    const gross = await previewOf(args);
    filled.forEach((item, index) => {
      if (!hasDiscount(item)) return;
      const discount = K.decimalToMinor(item.discount);
      if (discount === null) throw { field: 'discount', message: t(K.isDecimal(item.discount) ? 'form.tooManyDecimals' : 'form.notANumber') };
      const line = gross.items[index];
      const net = line.line_total_minor - discount;
      if (discount < 0) throw { field: 'discount', message: t('documents.discountNegative') };
      if (net < 0) throw { field: 'discount', message: t('documents.discountTooLarge') };
      const typed = Object.assign({}, args.items[index], { lineTotal: K.minorToDecimal(net) });
      delete typed.unitPrice;
      args.items[index] = typed;
    });
    return args;
  }
  K.normalizeDecimalIfNumeric = (key, value) => (NUMERIC.has(key) && K.isDecimal(value) ? K.normalizeDecimal(value) : value);

  // The field a refusal of the domain concerns, from its code and text.
  const REFUSAL_FIELDS = [
    [/quantit/i, 'quantity'], [/unit ?price|\bprice\b/i, 'unitPrice'], [/discount/i, 'discountAmount'],
    [/\btax/i, 'taxAmount'], [/exchange|\brate\b/i, 'exchangeRate'], [/currenc/i, 'currency'],
    [/party|customer|vendor/i, 'partyId'], [/issued|date/i, 'issuedAt'], [/location|stock/i, 'locationId'],
    [/tender|cash/i, 'paymentType'], [/line|item/i, 'items'],
  ];
  function refusalField(error) {
    if (!error) return null;
    if (error.field) return error.field;
    const text = (error.code || '') + ' ' + K.errorText(error);
    const found = REFUSAL_FIELDS.find(([pattern]) => pattern.test(text));
    return found ? found[1] : null;
  }

  // ---- a line's product ---------------------------------------------------------------------
  // The product cell: type a name, a code or scan a barcode (Enter picks an exact barcode).
  function ProductCell({ line, onPick, onName, index }) {
    const [query, setQuery] = useState(null);
    const [options, setOptions] = useState([]);
    const [open, setOpen] = useState(false);
    const box = useRef(null);
    useEffect(() => {
      if (!open) return undefined;
      let live = true;
      const text = (query || '').trim();
      K.call('products.list', text ? { search: text } : {}).then((answer) => {
        if (live) setOptions(K.rowsOf(answer).slice(0, 20));
      }).catch(() => live && setOptions([]));
      return () => { live = false; };
    }, [open, query]);
    const pick = (product) => { setOpen(false); setQuery(null); onPick(product); };
    async function enter(event) {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      const text = (query || '').trim();
      if (!text) return;
      const byBarcode = await K.call('products.by-barcode', { barcode: text }).catch(() => null);
      if (byBarcode && byBarcode.id) pick(byBarcode);
      else if (options.length === 1) pick(options[0]);
    }
    return html`<div class="picker product-cell" ref=${box}
        onFocusOut=${(e) => { if (!box.current || !box.current.contains(e.relatedTarget)) { setOpen(false); if (query !== null) { onName(query); setQuery(null); } } }}>
      <input type="search" name=${'items.' + index + '.product'} dir="auto" autocomplete="off" placeholder=${t('documents.productSearch')}
        value=${query === null ? line.name || '' : query}
        onFocus=${() => setOpen(true)} onKeyDown=${enter}
        onInput=${(e) => { setQuery(e.target.value); setOpen(true); }} />
      ${open && options.length > 0 && html`<ul class="options" role="listbox">
        ${options.map((row) => html`<li><button type="button" role="option" data-option=${row.id}
            onMouseDown=${(e) => e.preventDefault()} onClick=${() => pick(row)}>
          <bdi>${row.name}</bdi>${row.sku ? html` <small class="muted">${row.sku}</small>` : ''}${row.barcode ? html` <small class="muted" dir="ltr">${row.barcode}</small>` : ''}</button></li>`)}
      </ul>`}
    </div>`;
  }

  // ---- the editor ---------------------------------------------------------------------------
  function DocumentEditor({ resource, id, record, reload }) {
    const key = resource.key;
    const sales = isSales(resource);
    const [input, setInput] = useState(() => (record ? inputOf(record) : {
      currency: K.baseCurrency(), paymentType: 'credit', issuedAt: K.today(), discountAmount: '', taxAmount: '', items: [{ quantity: '1' }],
    }));
    const [preview, setPreview] = useState(null);
    const [refusal, setRefusal] = useState(null);
    const [notice, setNotice] = useState('');
    const [stock, setStock] = useState({});
    const [units, setUnits] = useState({});
    const [asking, setAsking] = useState(null);
    const [busy, setBusy] = useState(false);
    const [priceList, setPriceList] = useState(null);
    const set = (name, value) => setInput((old) => Object.assign({}, old, { [name]: value }));
    const setLine = (index, changes) => setInput((old) => Object.assign({}, old, {
      items: old.items.map((line, i) => (i === index ? Object.assign({}, line, changes) : line)),
    }));

    // The party's own price list (and currency, for a new document).
    useEffect(() => {
      if (!input.partyId) { setPriceList(null); return; }
      K.call(partyResource(resource) + '.document-defaults', { id: input.partyId }).then((defaults) => {
        setPriceList(defaults.priceListId || null);
        if (!record && defaults.currency && !input.items.some((line) => line.productId)) set('currency', defaults.currency);
      }).catch(() => setPriceList(null));
    }, [input.partyId]);

    // Totals from the domain, a moment after the last change.
    const previewOf = (args) => K.call(key + '.preview', id ? { input: args, id: Number(id) } : { input: args });
    const sent = JSON.stringify([cleanInput(input), input.items.map((line) => line.discount || '')]);
    useEffect(() => {
      let live = true;
      const timer = setTimeout(() => {
        if (!cleanInput(input).items.length) { setPreview(null); setRefusal(null); return; }
        resolvedInput(input, previewOf).then(previewOf).then((answer) => {
          if (!live) return;
          setPreview(answer);
          setRefusal(null);
        }).catch((error) => {
          if (!live) return;
          setPreview(null);
          setRefusal(error);
        });
      }, kPreviewDelayMs);
      return () => { live = false; clearTimeout(timer); };
    }, [sent]);

    // Stock at the location for the lines with products.
    useEffect(() => {
      const items = input.items.filter((line) => line.productId).map((line) => line.productId + ':' + (K.isDecimal(line.quantity) ? K.normalizeDecimal(line.quantity) : '1'));
      if (!items.length) { setStock({}); return undefined; }
      let live = true;
      const args = { items, date: input.issuedAt || K.today() };
      if (input.locationId) args.locationId = input.locationId;
      K.call('products.stock-check', args).then((rows) => {
        if (!live) return;
        const byProduct = {};
        for (const row of rows) byProduct[row.productId] = row;
        setStock(byProduct);
      }).catch(() => live && setStock({}));
      return () => { live = false; };
    }, [JSON.stringify(input.items.map((line) => [line.productId, line.quantity])), input.locationId, input.issuedAt]);

    async function pickProduct(index, product) {
      const changes = { productId: product.id, name: product.name, sellingUnitId: product.sellingUnitId || null };
      try {
        const args = { productIds: [String(product.id)], currency: input.currency || K.baseCurrency(), day: input.issuedAt || K.today() };
        if (priceList) args.priceListId = priceList;
        const [price] = await K.call('products.pos-prices', args);
        if (price && price.priceMinor !== null && price.priceMinor !== undefined) changes.unitPrice = K.formatDecimal(K.minorToDecimal(price.priceMinor)).replace(/,/g, '');
      } catch (error) {
        // No price on file: the person types one.
      }
      if (product.sellingUnitId && !units[product.sellingUnitId]) {
        K.fetchName('units', product.sellingUnitId).then((name) => setUnits((old) => Object.assign({}, old, { [product.sellingUnitId]: name })));
      }
      setInput((old) => {
        const items = old.items.map((line, i) => (i === index ? Object.assign({}, line, changes) : line));
        if (index === items.length - 1) items.push({ quantity: '1' });
        return Object.assign({}, old, { items });
      });
    }

    async function act(what) {
      setBusy(true);
      setNotice('');
      setRefusal(null);
      try {
        const args = await resolvedInput(input, previewOf);
        if (what === 'draft') {
          const saved = await K.call(key + '.save-draft', id ? { input: args, id: Number(id) } : { input: args });
          setNotice(t('documents.draftSaved'));
          if (!id) location.hash = K.resourcePath(key) + '/' + saved.id;
          else reload();
        } else {
          const done = id ? await K.call(key + '.submit', { id: Number(id), input: args })
            : await K.call(key + '.create', { input: args });
          K.forgetNames();
          location.hash = K.resourcePath(key) + '/' + done.id;
          if (id && String(done.id) === String(id)) reload();
        }
      } catch (error) {
        setRefusal(error);
      }
      setBusy(false);
    }

    const currency = input.currency || K.baseCurrency();
    const money = (minor) => K.formatMoney(minor, currency, true);
    const field = refusalField(refusal);
    const near = (name) => field === name && html`<p class="error field-error" role="alert" data-refusal=${name}>${K.errorText(refusal)}</p>`;
    const previewItems = (preview && preview.items) || [];
    let previewIndex = 0;
    // A refused quantity or price marks the lines that hold one a person can see is wrong (not a
    // positive number), else every filled line.
    const filledLine = (line) => line.productId || (line.name && line.name.trim());
    const wrongIn = (column) => input.items.map((line) => filledLine(line) &&
      !(K.isDecimal(line[column]) && Number(K.normalizeDecimal(line[column])) > 0));
    const marked = (column) => {
      if (field !== column) return input.items.map(() => false);
      const wrong = wrongIn(column);
      return wrong.some(Boolean) ? wrong : input.items.map((line) => !!filledLine(line));
    };
    const markedQuantity = marked('quantity');
    const markedPrice = marked('unitPrice');
    const flag = (name) => (field === name ? ' refused' : '');
    const partyField = resource.fields.find((f) => f.name === 'partyId');
    return html`<section class="screen document-editor" data-resource=${key} data-document=${id || 'new'}>
      <header class="screen-head">
        <h1>${K.resourceTitle(key)}: ${id ? html`<bdi>${record && record.number ? record.number : t('choice.draft')}</bdi>` : t('common.new')}</h1>
        <a class="button" href=${K.resourcePath(key)}>${t('common.back')}</a>
      </header>
      ${asking && html`<${K.Confirm} text=${asking.text} onYes=${asking.go} onNo=${() => setAsking(null)} />`}
      ${notice && html`<p class="notice" role="status">${notice}</p>`}
      <div class="document-head">
        ${partyField && html`<div class=${'field' + flag('partyId')} data-field="partyId"><label><span>${t(sales ? 'documents.customer' : 'documents.vendor')}</span></label>
          <${K.ReferencePicker} name="partyId" resourceKey=${partyField.reference} value=${input.partyId} onPick=${(pid) => set('partyId', pid)} />${near('partyId')}</div>`}
        <div class=${'field' + flag('issuedAt')} data-field="issuedAt"><label><span>${t('field.issuedAt')}</span></label>
          <input type="date" name="issuedAt" value=${input.issuedAt || ''} onInput=${(e) => set('issuedAt', e.target.value)} />${near('issuedAt')}</div>
        <div class="field" data-field="dueDate"><label><span>${t('field.dueDate')}</span></label>
          <input type="date" name="dueDate" value=${input.dueDate || ''} onInput=${(e) => set('dueDate', e.target.value || null)} /></div>
        ${key !== 'delivery-notes' && html`<div class=${'field' + flag('paymentType')} data-field="paymentType"><label><span>${t('field.paymentType')}</span></label>
          <select name="paymentType" value=${input.paymentType || 'credit'} onChange=${(e) => set('paymentType', e.target.value)}>
            <option value="credit">${t('choice.paymentType.credit')}</option><option value="cash">${t('choice.paymentType.cash')}</option></select>${near('paymentType')}</div>`}
        <div class=${'field' + flag('currency')} data-field="currency"><label><span>${t('field.currency')}</span></label>
          <select name="currency" value=${currency} onChange=${(e) => set('currency', e.target.value)}>
            ${K.enabledCurrencies().map((code) => html`<option value=${code}>${code}</option>`)}</select>${near('currency')}</div>
        ${currency !== K.baseCurrency() && html`<div class=${'field' + flag('exchangeRate')} data-field="exchangeRate"><label><span>${t('field.exchangeRate')}</span></label>
          <${K.DecimalInput} name="exchangeRate" className="rate" value=${input.exchangeRate || ''} onInput=${(v) => set('exchangeRate', v || null)} />
          ${!input.exchangeRate && preview && html`<small class="muted" data-rate-on-file="">${t('documents.rateOnFile', { rate: K.formatDecimal(preview.exchange_rate) })}</small>`}
          ${near('exchangeRate')}</div>`}
        <div class=${'field' + flag('locationId')} data-field="locationId"><label><span>${t('field.locationId')}</span></label>
          <${K.ReferencePicker} name="locationId" resourceKey="locations" value=${input.locationId} onPick=${(lid) => set('locationId', lid)} placeholder=${t('documents.mainLocation')} />${near('locationId')}</div>
      </div>

      <table class=${'list line-grid-table' + flag('items')} data-lines="items">
        <thead><tr><th>${t('field.productId')}</th><th>${t('documents.unit')}</th><th class="kind-quantity">${t('field.quantity')}</th>
          <th class="kind-money">${t('field.unitPrice')}</th><th class="kind-money">${t('documents.lineDiscount')}</th><th class="kind-money">${t('field.lineTotal')}</th><th class="kind-quantity">${t('documents.available')}</th><th></th></tr></thead>
        <tbody>${input.items.map((line, index) => {
          const filled = line.productId || (line.name && line.name.trim());
          const priced = filled ? previewItems[previewIndex++] : null;
          const available = line.productId && stock[line.productId];
          return html`<tr data-line=${index}>
            <td><${ProductCell} line=${line} index=${index} onPick=${(product) => pickProduct(index, product)}
              onName=${(name) => setLine(index, { name, productId: line.name === name ? line.productId : null })} /></td>
            <td class="unit">${line.sellingUnitId ? units[line.sellingUnitId] || '' : ''}</td>
            <td class=${markedQuantity[index] ? 'refused' : ''}><${K.DecimalInput} name=${'items.' + index + '.quantity'} className="quantity" value=${line.quantity} onInput=${(v) => setLine(index, { quantity: v })} /></td>
            <td class=${markedPrice[index] ? 'refused' : ''}><${K.DecimalInput} name=${'items.' + index + '.unitPrice'} className="money" value=${line.unitPrice}
              onInput=${(v) => setLine(index, { unitPrice: v, lineTotal: null })} /></td>
            <td class=${field === 'discount' && hasDiscount(line) ? 'refused' : ''}><${K.DecimalInput} name=${'items.' + index + '.discount'} className="money" value=${line.discount || ''}
              onInput=${(v) => setLine(index, { discount: v, lineTotal: null })} /></td>
            <td class="kind-money" data-line-total=${index}><bdi class="money" dir="ltr">${priced ? money(priced.line_total_minor) : ''}</bdi>
              ${priced && (hasDiscount(line) || (line.lineTotal && !line.unitPrice)) && html`<small class="muted net-price" data-net-price=${index}>${t('documents.netUnitPrice', { price: K.formatMoney(priced.unit_price_minor, currency, true) })}</small>`}</td>
            <td class=${'kind-quantity' + (available && !available.hasSufficientValuedStock ? ' short' : '')} data-available=${index}>
              ${available ? html`<bdi class="number" dir="ltr">${K.formatDecimal(available.availableQuantity)}</bdi>` : ''}</td>
            <td><button type="button" class="danger" data-action="remove-line" title=${t('common.removeLine')}
              onClick=${() => setInput((old) => Object.assign({}, old, { items: old.items.filter((l, i) => i !== index) }))}>✕</button></td>
          </tr>`;
        })}</tbody>
      </table>
      <div class="buttons"><button type="button" data-action="add-line" onClick=${() => set('items', input.items.concat([{ quantity: '1' }]))}>${t('common.addLine')}</button></div>
      ${near('quantity')}${near('unitPrice')}${near('discount')}${near('items')}

      <div class="document-foot">
        <div class="document-extras">
          <div class=${'field' + flag('discountAmount')} data-field="discountAmount"><label><span>${t('field.discountAmount')}</span></label>
            <${K.DecimalInput} name="discountAmount" className="money" value=${input.discountAmount} onInput=${(v) => set('discountAmount', v)} />${near('discountAmount')}</div>
          <div class=${'field' + flag('taxAmount')} data-field="taxAmount"><label><span>${t('field.taxAmount')}</span></label>
            <${K.DecimalInput} name="taxAmount" className="money" value=${input.taxAmount} onInput=${(v) => set('taxAmount', v)} />${near('taxAmount')}</div>
          <div class="field" data-field="notes"><label><span>${t('field.notes')}</span></label>
            <textarea name="notes" dir="auto" rows="2" value=${input.notes || ''} onInput=${(e) => set('notes', e.target.value || null)}></textarea></div>
        </div>
        <dl class="totals" data-totals="">
          <dt>${t('documents.subtotal')}</dt><dd data-total="subtotal"><bdi class="money" dir="ltr">${preview ? money(preview.subtotal_minor) : '—'}</bdi></dd>
          <dt>${t('field.discountAmount')}</dt><dd data-total="discount"><bdi class="money" dir="ltr">${preview ? money(preview.discount_amount_minor) : '—'}</bdi></dd>
          <dt>${t('field.taxAmount')}</dt><dd data-total="tax"><bdi class="money" dir="ltr">${preview ? money(preview.tax_amount_minor) : '—'}</bdi></dd>
          <dt class="grand">${t('field.totalAmountMinor')}</dt><dd class="grand" data-total="total"><bdi class="money" dir="ltr">${preview ? K.formatMoneyWithCode(preview.total_amount_minor, currency, true) : '—'}</bdi></dd>
        </dl>
      </div>
      ${refusal && !field && html`<${K.ErrorLine} error=${refusal} />`}
      <div class="buttons document-actions">
        <button type="button" data-action="save-draft" disabled=${busy} onClick=${() => act('draft')}>${t('action.save-draft')}</button>
        <button type="button" class="primary" data-action="submit" disabled=${busy}
          onClick=${() => setAsking({ text: t('documents.confirmSubmit'), go: () => { setAsking(null); act('submit'); } })}>${t('action.submit')}</button>
      </div>
    </section>`;
  }

  // ---- a submitted document -------------------------------------------------------------------
  function DocumentRecord({ resource, id, record, reload }) {
    const key = resource.key;
    const [asking, setAsking] = useState(null);
    const [error, setError] = useState(null);
    const has = (name) => resource.operations.some((op) => op.name === key + '.' + name);
    const currency = record.currency;
    const money = (minor) => K.formatMoney(minor, currency, true);
    const status = resource.fields.find((f) => f.name === 'docstatus');
    async function run(name, after) {
      setAsking(null);
      setError(null);
      try {
        const answer = await K.call(key + '.' + name, { id: Number(id) });
        K.forgetNames();
        if (after) after(answer); else reload();
      } catch (failure) {
        setError(failure);
      }
    }
    const ask = (name, text, after) => setAsking({ text, go: () => run(name, after) });
    const partyField = resource.fields.find((f) => f.name === 'partyId');
    return html`<section class="screen document-record" data-resource=${key} data-document=${id}>
      <header class="screen-head">
        <h1>${K.resourceTitle(key)}: <bdi>${record.number}</bdi> ${record.cancelled_at
          ? html`<span class="badge status-cancelled" data-status="cancelled">${t('choice.cancelled')}</span>`
          : status && html`<${K.Value} field=${status} value=${record.docstatus} />`}</h1>
        <a class="button" href=${K.resourcePath(key)}>${t('common.back')}</a>
      </header>
      <${K.ErrorLine} error=${error} />
      ${asking && html`<${K.Confirm} text=${asking.text} onYes=${asking.go} onNo=${() => setAsking(null)} />`}
      <dl class="detail">
        ${partyField && html`<dt>${t(isSales(resource) ? 'documents.customer' : 'documents.vendor')}</dt><dd data-value="partyId">${record.partyId ? html`<${K.ReferenceName} resource=${partyField.reference} id=${record.partyId} />` : '—'}</dd>`}
        <dt>${t('field.issuedAt')}</dt><dd data-value="issuedAt">${K.formatDate(record.issued_at)}</dd>
        <dt>${t('field.paymentType')}</dt><dd>${record.payment_type === 'cash' ? t('choice.paymentType.cash') : t('choice.paymentType.credit')}</dd>
        <dt>${t('field.currency')}</dt><dd>${currency}${record.base_currency && record.base_currency !== currency ? html` · ${t('field.exchangeRate')} <bdi dir="ltr">${K.formatDecimal(record.exchange_rate)}</bdi>` : ''}</dd>
        ${record.notes && html`<dt>${t('field.notes')}</dt><dd><bdi dir="auto">${record.notes}</bdi></dd>`}
      </dl>
      <table class="list" data-lines="items">
        <thead><tr><th>${t('field.productId')}</th><th class="kind-quantity">${t('field.quantity')}</th><th class="kind-money">${t('field.unitPrice')}</th><th class="kind-money">${t('field.lineTotal')}</th></tr></thead>
        <tbody>${(record.items || []).map((item) => html`<tr>
          <td><bdi dir="auto">${item.product_name_snapshot}</bdi></td>
          <td class="kind-quantity"><bdi class="number" dir="ltr">${K.formatDecimal(item.quantity)}</bdi></td>
          <td class="kind-money"><bdi class="money" dir="ltr">${K.formatDecimal(K.minorToDecimal(item.unit_price_minor))}</bdi></td>
          <td class="kind-money"><bdi class="money" dir="ltr">${money(item.line_total_minor)}</bdi></td></tr>`)}</tbody>
      </table>
      <dl class="totals" data-totals="">
        <dt>${t('documents.subtotal')}</dt><dd data-total="subtotal"><bdi class="money" dir="ltr">${money(record.subtotal_minor)}</bdi></dd>
        <dt>${t('field.discountAmount')}</dt><dd data-total="discount"><bdi class="money" dir="ltr">${money(record.discount_amount_minor)}</bdi></dd>
        <dt>${t('field.taxAmount')}</dt><dd data-total="tax"><bdi class="money" dir="ltr">${money(record.tax_amount_minor)}</bdi></dd>
        <dt class="grand">${t('field.totalAmountMinor')}</dt><dd class="grand" data-total="total"><bdi class="money" dir="ltr">${K.formatMoneyWithCode(record.total_amount_minor, currency, true)}</bdi></dd>
      </dl>
      <div class="buttons document-actions">
        ${has('print') && html`<a class="button" data-action="print" href=${'#/print/' + key + '/' + id}>${t('action.print')}</a>`}
        ${record.docstatus === 1 && !record.cancelled_at && has('cancel') && html`<button type="button" class="danger" data-action="cancel"
            onClick=${() => ask('cancel', t('common.confirmAction', { action: t('action.cancel') }))}>${t('action.cancel')}</button>`}
        ${record.cancelled_at && has('amend') && html`<button type="button" data-action="amend"
            onClick=${() => run('amend', (draft) => { location.hash = K.resourcePath(key) + '/' + draft.id; })}>${t('action.amend')}</button>`}
      </div>
    </section>`;
  }

  K.DocumentScreen = function DocumentScreen({ resource, id }) {
    const [record, setRecord] = useState(null);
    const [error, setError] = useState(null);
    const load = () => {
      if (id === 'create') return;
      K.call(resource.key + '.get', { id: Number(id) }).then(setRecord).catch(setError);
    };
    useEffect(() => { setRecord(null); load(); }, [resource.key, id]);
    if (id === 'create') return html`<${DocumentEditor} key="new" resource=${resource} />`;
    if (error) return html`<section class="screen" data-resource=${resource.key}><${K.ErrorLine} error=${error} /></section>`;
    if (!record) return html`<section class="screen" data-resource=${resource.key}><p class="muted">${t('startup.loading')}</p></section>`;
    if (record.docstatus === 0)
      return html`<${DocumentEditor} key=${'draft-' + id} resource=${resource} id=${id} record=${record} reload=${load} />`;
    return html`<${DocumentRecord} resource=${resource} id=${id} record=${record} reload=${load} />`;
  };

  // ---- the A4 print view ------------------------------------------------------------------------
  // The document as the console prints it (its own texts and amounts), with the business header,
  // in the page's language and direction. Printing goes through the web view (the browser's own
  // print, or the window's print dialog).
  K.PrintView = function PrintView({ resourceKey, id }) {
    const [data, setData] = useState(null);
    const [business, setBusiness] = useState(null);
    const [error, setError] = useState(null);
    useEffect(() => {
      Promise.all([K.call(resourceKey + '.print', { id: Number(id) }), K.call('workspace.settings')])
        .then(([printed, settings]) => { setData(printed); setBusiness(settings); })
        .catch(setError);
    }, [resourceKey, id]);
    if (error) return html`<section class="screen"><${K.ErrorLine} error=${error} /></section>`;
    if (!data) return html`<section class="screen"><p class="muted">${t('startup.loading')}</p></section>`;
    const title = t('print.' + resourceKey);
    return html`<section class="screen print-screen" data-screen="print">
      <div class="buttons no-print">
        <button type="button" class="primary" data-action="print-now" onClick=${() => window.print()}>${t('action.print')}</button>
        <a class="button" href=${K.resourcePath(resourceKey) + '/' + id}>${t('common.back')}</a>
      </div>
      <article class="a4" data-print=${resourceKey}>
        <header class="a4-head">
          <div class="business">
            <h2><bdi dir="auto">${business.businessName || t('app.title')}</bdi></h2>
            ${business.businessAddress && html`<div><bdi dir="auto">${business.businessAddress}</bdi></div>`}
            ${business.businessPhone && html`<div><bdi dir="auto">${business.businessPhone}</bdi></div>`}
          </div>
          <div class="document-title">
            <h1>${title}${data.cancelled ? ' · ' + t('choice.cancelled') : ''}</h1>
            <div>${t('field.number')}: <bdi dir="ltr" data-print-number="">${data.number}</bdi></div>
            <div>${t('field.issuedAt')}: ${K.formatDate(data.issuedAt)}</div>
            ${data.dueDate && html`<div>${t('field.dueDate')}: ${K.formatDate(data.dueDate)}</div>`}
          </div>
        </header>
        ${data.party && html`<div class="a4-party"><strong>${t(resourceKey === 'bills' || resourceKey === 'debit-notes' ? 'documents.vendor' : 'documents.customer')}:</strong>
          ${' '}<bdi dir="auto">${data.party.name}</bdi>${data.party.phone ? html` · <bdi dir="auto">${data.party.phone}</bdi>` : ''}</div>`}
        <table class="a4-lines">
          <thead><tr><th>#</th><th>${t('field.productId')}</th><th class="num">${t('field.quantity')}</th><th class="num">${t('field.unitPrice')}</th><th class="num">${t('field.lineTotal')}</th></tr></thead>
          <tbody>${data.lines.map((line, index) => html`<tr>
            <td>${index + 1}</td><td><bdi dir="auto">${line.name}</bdi></td>
            <td class="num"><bdi dir="ltr">${K.formatDecimal(line.quantity)}</bdi></td>
            <td class="num"><bdi dir="ltr">${K.formatMoney(line.unitPrice, data.currency)}</bdi></td>
            <td class="num"><bdi dir="ltr">${K.formatMoney(line.lineTotal, data.currency)}</bdi></td></tr>`)}</tbody>
        </table>
        <dl class="a4-totals">
          <dt>${t('documents.subtotal')}</dt><dd><bdi dir="ltr">${K.formatMoney(data.subtotal, data.currency)}</bdi></dd>
          <dt>${t('field.discountAmount')}</dt><dd><bdi dir="ltr">${K.formatMoney(data.discount, data.currency)}</bdi></dd>
          <dt>${t('field.taxAmount')}</dt><dd><bdi dir="ltr">${K.formatMoney(data.tax, data.currency)}</bdi></dd>
          <dt class="grand">${t('field.totalAmountMinor')}</dt><dd class="grand"><bdi dir="ltr" data-print-total="">${K.formatMoneyWithCode(data.total, data.currency)}</bdi></dd>
        </dl>
        ${data.notes && html`<p class="a4-notes"><bdi dir="auto">${data.notes}</bdi></p>`}
      </article>
    </section>`;
  };
})();
