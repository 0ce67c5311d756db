// The small shared parts of every screen: the definitions the console published, formatting of
// money, quantities and dates for the page's language, and the inputs by display kind (money,
// quantity, rate, date, instant, reference picker, enum, flag, localised name, lines).
//
// Nothing here computes money: amounts are only shown (at their currency's precision, as the
// workspace reports it) and typed text is handed to the console as typed, so 2.5 stays "2.5".
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect, useRef } = window.htmPreact;
  const t = (key, values) => K.t(key, values);

  // ---- definitions ------------------------------------------------------------------------
  let definitions = new Map();
  K.setDefinitions = (resources) => { definitions = new Map(resources.map((r) => [r.key, r])); };
  K.definition = (key) => definitions.get(key) || null;
  K.label = (owner) => t(owner.labelKey || 'field.' + owner.name);
  K.choiceText = (field, value) =>
    t((field.choiceLabelKeys && field.choiceLabelKeys[value]) || 'choice.' + value);
  // The value of a field in a record or a list row (lists of some resources use column names).
  K.valueOf = (record, field) => {
    if (!record) return undefined;
    if (record[field.name] !== undefined) return record[field.name];
    return field.rowKey ? record[field.rowKey] : undefined;
  };
  // An operation's argument with the presentation of the resource's field of the same name (a
  // table may declare its arguments apart from its fields).
  K.presented = (resource, argument) => {
    const own = resource && resource.fields.find((f) => f.name === argument.name);
    if (!own) return argument;
    const merged = Object.assign({}, own, { required: argument.required, kind: argument.kind });
    if (argument.display && argument.display !== K.automaticDisplay(argument.kind)) merged.display = argument.display;
    return merged;
  };
  const AUTOMATIC = { boolean: 'flag', choice: 'enum', 'localized-names': 'localized-name', records: 'lines' };
  K.automaticDisplay = (kind) => AUTOMATIC[kind] || kind;
  K.displayOf = (field) => field.display || K.automaticDisplay(field.kind);

  // ---- currencies ---------------------------------------------------------------------------
  let currencies = { baseCurrency: 'USD', precisions: {} };
  K.loadCurrencies = () =>
    K.call('workspace.currencies').then((answer) => { currencies = answer; return answer; }).catch(() => currencies);
  K.baseCurrency = () => currencies.baseCurrency;
  K.enabledCurrencies = () => currencies.enabledCurrencies || [currencies.baseCurrency];
  K.precision = (code) => {
    const known = currencies.precisions && currencies.precisions[code || currencies.baseCurrency];
    return typeof known === 'number' ? known : 2;
  };

  // ---- numbers ------------------------------------------------------------------------------
  // Decimal text: optional sign, digits, optional fraction (Latin or Arabic-Indic digits, "." or
  // the Arabic decimal separator), as a person types it.
  const ARABIC_DIGITS = '٠١٢٣٤٥٦٧٨٩';
  K.normalizeDecimal = (text) => String(text == null ? '' : text).trim()
    .replace(/[٠-٩]/g, (d) => String(ARABIC_DIGITS.indexOf(d))).replace(/٫/g, '.').replace(/[,\s٬]/g, '');
  K.isDecimal = (text) => /^-?(\d+\.?\d*|\.\d+)$/.test(K.normalizeDecimal(text));

  // "1234.5" rounded half away from zero to `digits` decimals, as text (no floating point).
  function roundDecimal(text, digits) {
    let value = K.normalizeDecimal(text);
    const negative = value.startsWith('-');
    if (negative) value = value.slice(1);
    let [whole, fraction = ''] = value.split('.');
    whole = whole.replace(/^0+(?=\d)/, '') || '0';
    if (fraction.length > digits) {
      const up = fraction.charCodeAt(digits) >= 53; // '5'
      fraction = fraction.slice(0, digits);
      if (up) {
        const digitsText = (whole + fraction).split('').map(Number);
        let i = digitsText.length - 1;
        while (i >= 0) {
          if (digitsText[i] === 9) { digitsText[i] = 0; i -= 1; } else { digitsText[i] += 1; break; }
        }
        let joined = digitsText.join('');
        if (i < 0) joined = '1' + joined;
        whole = joined.slice(0, joined.length - digits) || '0';
        fraction = joined.slice(joined.length - digits);
      }
    }
    fraction = fraction.padEnd(digits, '0');
    const zero = /^0*$/.test(whole + fraction);
    return { negative: negative && !zero, whole, fraction };
  }
  // Both languages show Latin digits with "." and "," as the receipts and the typed amounts do;
  // an Arabic page isolates each number so that it keeps its order inside right-to-left text.
  function joinDecimal(parts) {
    const whole = parts.whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return (parts.negative ? '-' : '') + whole + (parts.fraction ? '.' + parts.fraction : '');
  }
  // Storage units (ten-thousandths, an integer) as decimal text.
  K.minorToDecimal = (minor) => {
    const value = Number(minor);
    if (!Number.isFinite(value)) return '';
    const negative = value < 0;
    const digits = String(Math.abs(Math.trunc(value))).padStart(5, '0');
    return (negative ? '-' : '') + digits.slice(0, -4) + '.' + digits.slice(-4);
  };
  // Decimal text as storage units, or null when it is not a decimal with at most four decimals.
  K.decimalToMinor = (text) => {
    const value = K.normalizeDecimal(text);
    const match = /^(-?)(\d*)(?:\.(\d{0,4}))?$/.exec(value);
    if (!match || (match[2] === '' && !match[3])) return null;
    const units = Number((match[2] || '0') + (match[3] || '').padEnd(4, '0'));
    return match[1] ? -units : units;
  };
  // An amount (decimal text or number, or storage units when minor) at its currency's precision.
  K.formatMoney = (value, currency, minor) => {
    if (value === null || value === undefined || value === '') return '';
    const text = minor ? K.minorToDecimal(value) : String(value);
    if (!K.isDecimal(text)) return String(value);
    return joinDecimal(roundDecimal(text, K.precision(currency)));
  };
  K.formatMoneyWithCode = (value, currency, minor) => {
    const shown = K.formatMoney(value, currency, minor);
    return shown === '' ? '' : shown + ' ' + (currency || K.baseCurrency());
  };
  // A quantity or rate as typed or stored, without trailing zeros beyond what it holds.
  K.formatDecimal = (value) => {
    if (value === null || value === undefined || value === '') return '';
    const text = String(value);
    if (!K.isDecimal(text)) return text;
    const parts = roundDecimal(text, 6);
    parts.fraction = parts.fraction.replace(/0+$/, '');
    return joinDecimal(parts);
  };
  K.formatDate = (value) => {
    if (!value) return '';
    const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(value));
    if (!match) return String(value);
    const date = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])));
    return new Intl.DateTimeFormat(K.locale(), { dateStyle: 'medium', timeZone: 'UTC' }).format(date);
  };
  K.formatInstant = (value) => {
    if (!value) return '';
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return K.formatDate(value);
    return new Intl.DateTimeFormat(K.locale(), { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  };
  K.today = () => {
    const now = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    return now.getFullYear() + '-' + pad(now.getMonth() + 1) + '-' + pad(now.getDate());
  };

  // ---- record names ---------------------------------------------------------------------------
  const nameCache = new Map();
  K.recordName = (resourceKey, record) => {
    if (!record) return '';
    const resource = K.definition(resourceKey);
    const nameField = resource && resource.nameField;
    // The naming field may be held under its row's column name (a close's "ends_on").
    const named = nameField && resource.fields.find((f) => f.name === nameField);
    const candidates = [nameField, named && named.rowKey, 'names', 'name', 'label', 'number', 'code', 'paymentNumber'];
    for (const key of candidates) {
      if (!key || record[key] === undefined || record[key] === null || record[key] === '') continue;
      const value = record[key];
      return typeof value === 'object' ? K.localName(value) : String(value);
    }
    return '';
  };
  // The name of the record id of resourceKey (fetched once per page).
  K.fetchName = (resourceKey, id) => {
    const key = resourceKey + '/' + id;
    if (!nameCache.has(key)) {
      nameCache.set(key, K.call(resourceKey + '.get', { id: Number(id) })
        .then((answer) => K.recordName(resourceKey, K.recordOf(answer)))
        .catch(() => ''));
    }
    return nameCache.get(key);
  };
  // The name of the record of resourceKey whose member (a sync id) holds value, found in its list.
  // The list is read once per resource and member, however many of its records are named.
  K.fetchNameBy = (resourceKey, member, value) => {
    if (!member || member === 'id') return K.fetchName(resourceKey, value);
    const key = 'by:' + resourceKey + '/' + member;
    if (!nameCache.has(key)) {
      nameCache.set(key, K.call(resourceKey + '.list', {})
        .then((answer) => new Map(K.rowsOf(answer).map((row) => [row[member], row])))
        .catch(() => new Map()));
    }
    return nameCache.get(key).then((rows) => (rows.has(value) ? K.recordName(resourceKey, rows.get(value)) : ''));
  };
  K.forgetNames = () => nameCache.clear();
  function ReferenceName({ resource, id, member }) {
    const [name, setName] = useState('');
    useEffect(() => {
      let live = true;
      if (id !== null && id !== undefined) K.fetchNameBy(resource, member, id).then((n) => live && setName(n));
      return () => { live = false; };
    }, [resource, id, member]);
    return html`<bdi class="reference" data-reference=${resource}>${name}</bdi>`;
  }
  K.ReferenceName = ReferenceName;

  K.recordOf = function (answer) {
    if (answer && typeof answer === 'object' && !Array.isArray(answer) && !('id' in answer)) {
      const inner = Object.values(answer).find((value) => value && typeof value === 'object' && 'id' in value);
      if (inner) return inner;
    }
    return answer;
  };
  K.rowsOf = (answer) => (Array.isArray(answer) ? answer : (answer && (answer.rows || answer.items)) || []);

  // ---- showing a value --------------------------------------------------------------------------
  // What a person reads for a field's value; record is the row or record it belongs to (for a
  // money field's currency).
  function Value({ field, value, record, parent }) {
    if (value === null || value === undefined || value === '') return html`<span class="muted">—</span>`;
    const display = K.displayOf(field);
    const currencyOf = () => {
      if (!field.currencyField) return K.baseCurrency();
      const own = record && record[field.currencyField];
      return own || (parent && parent[field.currencyField]) || K.baseCurrency();
    };
    switch (display) {
      case 'money':
        return html`<bdi class="money" dir="ltr">${K.formatMoney(value, currencyOf(), field.minorUnits)}</bdi>`;
      case 'quantity':
      case 'rate':
      case 'number':
        return html`<bdi class="number" dir="ltr">${K.formatDecimal(value)}</bdi>`;
      case 'date':
        return html`<span class="date">${K.formatDate(value)}</span>`;
      case 'instant':
        return html`<span class="date">${K.formatInstant(value)}</span>`;
      case 'flag':
      case 'boolean':
        return value ? t('common.yes') : t('common.no');
      case 'enum':
        return K.choiceText(field, value);
      case 'status': {
        const state = typeof value === 'number' ? field.choices[value] : value;
        return html`<span class=${'badge status-' + state} data-status=${state}>${state ? K.choiceText(field, state) : ''}</span>`;
      }
      case 'reference':
        return html`<${ReferenceName} resource=${field.reference} id=${value} member=${field.referenceMember} />`;
      case 'localized-name':
        return html`<bdi>${K.localName(value)}</bdi>`;
      case 'text-list':
        return html`<bdi dir="auto">${(Array.isArray(value) ? value : [value]).map(entryText).join(', ')}</bdi>`;
      case 'lines':
        return html`<${LinesView} field=${field} rows=${Array.isArray(value) ? value : []} parent=${record} />`;
      case 'internal':
        return null;
      default:
        if (typeof value === 'object') return html`<bdi>${K.localName(value.names) || ''}</bdi>`;
        return html`<bdi dir="auto">${String(value)}</bdi>`;
    }
  }
  K.Value = Value;
  // An entry of a list of texts that a record keeps as objects (attribute values, prices).
  function entryText(entry) {
    if (entry === null || typeof entry !== 'object') return String(entry);
    return entry.value || entry.name || K.localName(entry.names) || '';
  }

  function LinesView({ field, rows, parent }) {
    const columns = (field.lineFields || []).filter((f) => f.inRecord !== false && K.displayOf(f) !== 'internal');
    if (!columns.length) return html`<span>${rows.length}</span>`;
    return html`<table class="list lines" data-lines=${field.name}>
      <thead><tr>${columns.map((c) => html`<th>${K.label(c)}</th>`)}</tr></thead>
      <tbody>${rows.map((row) => html`<tr>${columns.map((c) => html`<td><${Value} field=${c} value=${K.valueOf(row, c)} record=${row} parent=${parent} /></td>`)}</tr>`)}</tbody>
    </table>`;
  }

  // ---- inputs -------------------------------------------------------------------------------
  // A searchable picker of a record of resourceKey: shows the chosen record's name, lists the
  // records whose name matches what is typed. onPick(id, record); with a member ("syncId") the
  // value is that member of the record instead of its id.
  function ReferencePicker({ name, resourceKey, value, onPick, filter, placeholder, member }) {
    const [query, setQuery] = useState(null); // null: show the chosen record's name
    const [chosenName, setChosenName] = useState('');
    const [options, setOptions] = useState([]);
    const [open, setOpen] = useState(false);
    const box = useRef(null);
    useEffect(() => {
      let live = true;
      if (value === null || value === undefined || value === '') setChosenName('');
      else K.fetchNameBy(resourceKey, member, value).then((n) => live && setChosenName(n));
      return () => { live = false; };
    }, [resourceKey, value, member]);
    useEffect(() => {
      if (!open) return undefined;
      let live = true;
      const resource = K.definition(resourceKey);
      const list = resource && resource.operations.find((op) => op.name === resourceKey + '.list');
      const args = {};
      const text = (query || '').trim();
      if (list && list.arguments.some((a) => a.name === 'search') && text) args.search = text;
      K.call(resourceKey + '.list', args).then((answer) => {
        if (!live) return;
        let rows = K.rowsOf(answer);
        if (filter) rows = rows.filter(filter);
        if (text) {
          const lower = text.toLowerCase();
          rows = rows.filter((row) => [K.recordName(resourceKey, row), row.code, row.sku, row.barcode, row.accountNumber]
            .some((v) => v && String(v).toLowerCase().includes(lower)));
        }
        setOptions(rows.slice(0, 30));
      }).catch(() => live && setOptions([]));
      return () => { live = false; };
    }, [open, query, resourceKey]);
    const pick = (row) => {
      setQuery(null);
      setOpen(false);
      setChosenName(K.recordName(resourceKey, row));
      onPick(row ? row[member || 'id'] : null, row);
    };
    return html`<div class="picker" ref=${box} data-picker=${name}
        onFocusOut=${(e) => { if (!box.current || !box.current.contains(e.relatedTarget)) { setOpen(false); setQuery(null); } }}>
      <input type="search" name=${name} dir="auto" autocomplete="off" placeholder=${placeholder || t('common.pick')}
        value=${query === null ? chosenName : query}
        onFocus=${() => setOpen(true)}
        onInput=${(e) => { setQuery(e.target.value); setOpen(true); if (e.target.value === '') onPick(null, null); }} />
      ${open && html`<ul class="options" role="listbox">
        ${options.length === 0 && html`<li class="muted">${t('common.noMatch')}</li>`}
        ${options.map((row) => html`<li><button type="button" role="option" data-option=${row.id}
            onMouseDown=${(e) => e.preventDefault()} onClick=${() => pick(row)}>${K.recordName(resourceKey, row)}</button></li>`)}
      </ul>`}
    </div>`;
  }
  K.ReferencePicker = ReferencePicker;

  // Decimal text kept exactly as typed; an invalid entry is marked, never rewritten.
  function DecimalInput({ name, value, onInput, className, disabled }) {
    const text = value === null || value === undefined ? '' : String(value);
    const invalid = text !== '' && !K.isDecimal(text);
    return html`<input type="text" inputmode="decimal" name=${name} dir="ltr" class=${(className || 'decimal') + (invalid ? ' invalid' : '')}
      aria-invalid=${invalid ? 'true' : 'false'} disabled=${!!disabled} value=${text} onInput=${(e) => onInput(e.target.value)} />`;
  }
  K.DecimalInput = DecimalInput;

  // The input of one field by its display kind. The value is the form's own: typed text for
  // numbers, money and quantities (turned into what the console takes on submit, see
  // K.argumentValue), ids for references.
  function FieldInput({ field, value, onInput, record }) {
    const name = field.name;
    switch (K.displayOf(field)) {
      case 'flag':
      case 'boolean':
        return html`<input type="checkbox" name=${name} checked=${!!value} onChange=${(e) => onInput(e.target.checked)} />`;
      case 'money':
      case 'quantity':
      case 'rate':
      case 'number':
      case 'integer':
        return html`<${DecimalInput} name=${name} value=${value} onInput=${(v) => onInput(v === '' ? null : v)}
          className=${K.displayOf(field)} />`;
      case 'date':
        return html`<input type="date" name=${name} value=${value || ''} onInput=${(e) => onInput(e.target.value || null)} />`;
      case 'instant':
        return html`<input type="datetime-local" name=${name} value=${value ? String(value).slice(0, 16) : ''}
          onInput=${(e) => onInput(e.target.value || null)} />`;
      case 'currency': {
        const codes = K.enabledCurrencies();
        return html`<select name=${name} class="currency" value=${value || ''} onChange=${(e) => onInput(e.target.value || null)}>
          <option value="">—</option>
          ${codes.concat(value && !codes.includes(value) ? [value] : []).map((code) => html`<option value=${code}>${code}</option>`)}
        </select>`;
      }
      case 'enum':
      case 'choice':
        return html`<select name=${name} value=${value || ''} onChange=${(e) => onInput(e.target.value || null)}>
          <option value="">—</option>
          ${field.choices.map((choice) => html`<option value=${choice}>${K.choiceText(field, choice)}</option>`)}
        </select>`;
      case 'reference':
        // Entries are posted to ledgers, never to the groups above them.
        return html`<${ReferencePicker} name=${name} resourceKey=${field.reference} value=${value} member=${field.referenceMember}
          filter=${field.reference === 'chart-of-accounts' ? (row) => !row.isGroup : undefined} onPick=${(id) => onInput(id)} />`;
      case 'localized-name': {
        const names = value || {};
        const set = (lang, text) => onInput(Object.assign({}, names, { [lang]: text }));
        return html`<span class="names">
          <input type="text" name=${name + '.en'} lang="en" dir="ltr" placeholder=${t('common.english')} value=${names.en || ''} onInput=${(e) => set('en', e.target.value)} />
          <input type="text" name=${name + '.ar'} lang="ar" dir="rtl" placeholder=${t('common.arabic')} value=${names.ar || ''} onInput=${(e) => set('ar', e.target.value)} />
        </span>`;
      }
      case 'text-list':
        return html`<input type="text" name=${name} dir="auto" value=${Array.isArray(value) ? value.join(', ') : value || ''}
            onInput=${(e) => onInput(e.target.value.split(',').map((s) => s.trim()).filter(Boolean))} />`;
      case 'lines':
        return html`<${LineGrid} field=${field} rows=${Array.isArray(value) ? value : []} onInput=${onInput} record=${record} />`;
      default:
        return html`<input type="text" name=${name} dir="auto" value=${value == null ? '' : value}
            onInput=${(e) => onInput(e.target.value === '' ? null : e.target.value)} />`;
    }
  }
  K.FieldInput = FieldInput;

  // Child rows with their own fields: a grid with a row per line, add and remove. A read-only
  // column (the product a count line is for) shows its value.
  function LineGrid({ field, rows, onInput, record }) {
    const columns = (field.lineFields || []).filter((f) => (f.inForm !== false || f.readOnly) && K.displayOf(f) !== 'internal');
    const set = (index, column, value) =>
      onInput(rows.map((row, i) => (i === index ? Object.assign({}, row, { [column]: value }) : row)));
    return html`<div class="line-grid" data-lines=${field.name}>
      <table class="list lines">
        <thead><tr>${columns.map((c) => html`<th>${K.label(c)}</th>`)}<th></th></tr></thead>
        <tbody>${rows.map((row, index) => html`<tr data-line=${index}>
          ${columns.map((c) => html`<td data-column=${c.name}>${c.readOnly
              ? html`<${K.Value} field=${c} value=${row[c.name]} record=${row} />`
              : html`<${FieldInput} field=${c} value=${row[c.name]} record=${record}
              onInput=${(value) => set(index, c.name, value)} />`}</td>`)}
          <td><button type="button" class="danger" data-action="remove-line" title=${t('common.removeLine')}
              onClick=${() => onInput(rows.filter((r, i) => i !== index))}>✕</button></td>
        </tr>`)}</tbody>
      </table>
      <button type="button" data-action="add-line" onClick=${() => onInput(rows.concat([{}]))}>${t('common.addLine')}</button>
    </div>`;
  }
  K.LineGrid = LineGrid;

  // What the console takes for a form value of the field: numbers for number and integer
  // fields, storage units for money kept in them, text for decimal text, the rest as it is.
  // Throws {field, message} for a value that is not what the field takes.
  K.argumentValue = (field, value) => {
    if (value === null || value === undefined || value === '') return undefined;
    const display = K.displayOf(field);
    const decimalKind = ['money', 'quantity', 'rate', 'number', 'integer'].includes(display);
    if (decimalKind && typeof value !== 'number') {
      if (!K.isDecimal(value)) throw { field: field.name, message: t('form.notANumber') };
      const text = K.normalizeDecimal(value);
      if (display === 'money' && field.minorUnits) {
        const units = K.decimalToMinor(text);
        if (units === null) throw { field: field.name, message: t('form.tooManyDecimals') };
        return units;
      }
      if (field.kind === 'integer') {
        if (!/^-?\d+$/.test(text)) throw { field: field.name, message: t('form.wholeNumber') };
        return Number(text);
      }
      if (field.kind === 'number') return Number(text);
      return text;
    }
    if (display === 'instant' && /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(String(value)))
      return new Date(value).toISOString();
    if (display === 'lines' && Array.isArray(value)) {
      return value.filter((row) => row && Object.values(row).some((v) => v !== null && v !== undefined && v !== ''))
        .map((row) => {
          const out = {};
          for (const child of field.lineFields || []) {
            const converted = K.argumentValue(child, row[child.name]);
            if (converted !== undefined) out[child.name] = converted;
          }
          for (const [key, v] of Object.entries(row)) if (!(key in out) && !(field.lineFields || []).some((c) => c.name === key)) out[key] = v;
          return out;
        });
    }
    return value;
  };
  // The form's value of a stored value: money in storage units as decimal text, so that an edit
  // shows and sends what the person sees.
  K.formValue = (field, value) => {
    if (value === null || value === undefined) return value;
    const display = K.displayOf(field);
    if (display === 'money' && field.minorUnits) return K.minorToDecimal(value);
    if (display === 'text-list' && Array.isArray(value)) return value.map(entryText);
    if (['money', 'quantity', 'rate', 'number', 'integer'].includes(display) && typeof value === 'number') return String(value);
    return value;
  };

  // ---- errors -------------------------------------------------------------------------------
  // The catalogue's text of a host error that came back as its bare code: a printing command's
  // "printing.<code>" (as its text, or as its code without a text), or a code the catalogues have.
  K.printingCodeText = (code) => {
    const bare = String(code || '').replace(/^printing\./, '');
    return K.hasText('printerError.' + bare) ? t('printerError.' + bare) : null;
  };
  function hostCodeText(text) {
    if (typeof text !== 'string') return null;
    if (/^printing\.[a-z_]+$/.test(text)) return K.printingCodeText(text);
    return null;
  }
  function errorText(error) {
    if (!error) return '';
    if (typeof error === 'string') return hostCodeText(error) || error;
    const { message, code } = error;
    if (message && message !== code) return hostCodeText(message) || message;
    if (code) return hostCodeText(code) || (K.hasText(code) ? t(code) : message || code);
    return message || String(error);
  }
  K.errorText = errorText;
  K.ErrorLine = function ErrorLine({ error }) {
    return error ? html`<p class="error" role="alert">${errorText(error)}</p>` : null;
  };
  // The field a refusal concerns, when its text names one of the given fields ("Argument rate
  // must be number", "... partyId ...").
  K.errorField = (error, names) => {
    if (!error) return null;
    if (error.field) return error.field;
    const text = errorText(error);
    return names.find((name) => new RegExp('\\b' + name + '\\b').test(text)) || null;
  };

  // A question before an action that cannot be undone, on the page itself.
  K.Confirm = function Confirm({ text, onYes, onNo }) {
    return html`<div class="confirm" role="alertdialog" data-confirm="">
      <p>${text}</p>
      <div class="buttons">
        <button type="button" class="primary" data-answer="yes" onClick=${onYes}>${t('common.yes')}</button>
        <button type="button" data-answer="no" onClick=${onNo}>${t('common.no')}</button>
      </div>
    </div>`;
  };
})();
