// The screens, generated from the resource definitions the console publishes
// ("console.describe"): list (server-side paging and search), form and detail for any resource,
// plus the few screens no definition can describe (workspaces, settings, the chart's tree).
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect, useCallback } = window.htmPreact;
  const t = (key) => K.t(key);

  // ---- definitions ------------------------------------------------------------------------
  const operation = (resource, name) =>
    resource.operations.find((op) => op.name === resource.key + '.' + name) || null;
  const STANDARD = ['list', 'get', 'create', 'update', 'delete'];
  K.operation = operation;
  K.fieldLabel = (name) => t('field.' + name);
  K.resourceTitle = (key) => t('resource.' + key);
  const choiceLabel = (value) => t('choice.' + value);

  function errorText(error) {
    if (!error) return '';
    if (typeof error === 'string') return error;
    return error.message || String(error);
  }
  function ErrorLine({ error }) {
    return error ? html`<p class="error" role="alert">${errorText(error)}</p>` : null;
  }
  K.ErrorLine = ErrorLine;

  // Rows of a list answer: an array, or a page {rows, hasMore}.
  function pageOf(answer) {
    if (Array.isArray(answer)) return { rows: answer, hasMore: false, paged: false };
    return { rows: answer.rows || [], hasMore: !!answer.hasMore, paged: true };
  }
  // The record of a get answer: the answer, or its one member that is a record.
  function recordOf(answer) {
    if (answer && typeof answer === 'object' && !('id' in answer)) {
      const inner = Object.values(answer).find((value) => value && typeof value === 'object' && 'id' in value);
      if (inner) return inner;
    }
    return answer;
  }
  K.recordOf = recordOf;

  function displayValue(field, value) {
    if (value === null || value === undefined || value === '') return '—';
    const kind = field ? field.kind : typeof value;
    if (kind === 'localized-names') return K.localName(value);
    if (kind === 'boolean' || typeof value === 'boolean') return value ? t('common.yes') : t('common.no');
    if (kind === 'choice') return choiceLabel(value);
    if (kind === 'text-list' && Array.isArray(value)) return value.join(', ');
    if (typeof value === 'object') return JSON.stringify(value);
    return String(value);
  }
  K.displayValue = displayValue;
  const recordName = (record) =>
    K.localName(record.names) || record.name || record.label || record.code || '#' + record.id;

  // ---- inputs -----------------------------------------------------------------------------
  function ReferenceInput({ field, value, onInput }) {
    const [options, setOptions] = useState([]);
    useEffect(() => {
      K.call(field.reference + '.list', {})
        .then((answer) => setOptions(pageOf(answer).rows))
        .catch(() => setOptions([]));
    }, [field.reference]);
    return html`<select name=${field.name} value=${value == null ? '' : String(value)}
        onChange=${(e) => onInput(e.target.value === '' ? null : Number(e.target.value))}>
      <option value="">—</option>
      ${options.map((row) => html`<option value=${String(row.id)}>${recordName(row)}</option>`)}
    </select>`;
  }

  function FieldInput({ field, value, onInput }) {
    const name = field.name;
    switch (field.kind) {
      case 'boolean':
        return html`<input type="checkbox" name=${name} checked=${!!value} onChange=${(e) => onInput(e.target.checked)} />`;
      case 'integer':
      case 'number':
        return html`<input type="number" step=${field.kind === 'integer' ? '1' : 'any'} name=${name} dir="ltr"
            value=${value == null ? '' : value}
            onInput=${(e) => onInput(e.target.value === '' ? null : Number(e.target.value))} />`;
      case 'date':
        return html`<input type="date" name=${name} value=${value || ''} onInput=${(e) => onInput(e.target.value || null)} />`;
      case 'currency':
        return html`<input type="text" name=${name} maxlength="3" dir="ltr" class="currency" value=${value || ''}
            onInput=${(e) => onInput(e.target.value.toUpperCase() || null)} />`;
      case 'choice':
        return html`<select name=${name} value=${value || ''} onChange=${(e) => onInput(e.target.value || null)}>
          <option value="">—</option>
          ${field.choices.map((choice) => html`<option value=${choice}>${choiceLabel(choice)}</option>`)}
        </select>`;
      case 'reference':
        return html`<${ReferenceInput} field=${field} value=${value} onInput=${onInput} />`;
      case 'localized-names': {
        const names = value || {};
        const set = (lang, text) => onInput(Object.assign({}, names, { [lang]: text }));
        return html`<span class="names">
          <input type="text" name=${name + '.en'} lang="en" dir="ltr" placeholder="English" value=${names.en || ''} onInput=${(e) => set('en', e.target.value)} />
          <input type="text" name=${name + '.ar'} lang="ar" dir="rtl" placeholder="العربية" value=${names.ar || ''} onInput=${(e) => set('ar', e.target.value)} />
        </span>`;
      }
      case 'text-list':
        return html`<input type="text" name=${name} value=${(value || []).join(', ')}
            onInput=${(e) => onInput(e.target.value.split(',').map((s) => s.trim()).filter(Boolean))} />`;
      default:
        return html`<input type="text" name=${name} value=${value || ''} onInput=${(e) => onInput(e.target.value === '' ? null : e.target.value)} />`;
    }
  }
  K.FieldInput = FieldInput;

  // A form for one operation's arguments; onDone receives the operation's result.
  function OperationForm({ op, initial, hidden, submitLabel, onDone, onCancel }) {
    const [values, setValues] = useState(Object.assign({}, initial || {}));
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    const shown = op.arguments.filter((arg) => !(hidden || []).includes(arg.name));
    async function submit(event) {
      event.preventDefault();
      setBusy(true);
      setError(null);
      const args = {};
      for (const arg of op.arguments) {
        const value = values[arg.name];
        if (value !== null && value !== undefined && value !== '') args[arg.name] = value;
      }
      try {
        const result = await K.call(op.name, args);
        setBusy(false);
        onDone && onDone(result);
      } catch (failure) {
        setBusy(false);
        setError(failure);
      }
    }
    return html`<form class="form" data-op=${op.name} onSubmit=${submit}>
      ${shown.map((arg) => html`<label class="field">
          <span>${K.fieldLabel(arg.name)}${arg.required ? ' *' : ''}</span>
          <${FieldInput} field=${arg} value=${values[arg.name]}
            onInput=${(value) => setValues((old) => Object.assign({}, old, { [arg.name]: value }))} />
        </label>`)}
      <${ErrorLine} error=${error} />
      <div class="buttons">
        <button type="submit" class="primary" disabled=${busy}>${submitLabel || t('common.save')}</button>
        ${onCancel && html`<button type="button" onClick=${onCancel}>${t('common.cancel')}</button>`}
      </div>
    </form>`;
  }
  K.OperationForm = OperationForm;

  // ---- generic resource screens -------------------------------------------------------------
  function ResourceList({ resource }) {
    const list = operation(resource, 'list');
    const argNames = list ? list.arguments.map((arg) => arg.name) : [];
    const filterArgs = list ? list.arguments.filter((arg) => arg.name !== 'page' && arg.name !== 'search') : [];
    const [search, setSearch] = useState('');
    const [filters, setFilters] = useState({});
    const [page, setPage] = useState(0);
    const [state, setState] = useState({ rows: [], hasMore: false, paged: false, loading: true });
    const [error, setError] = useState(null);
    const load = useCallback(() => {
      if (!list) return;
      const args = {};
      if (argNames.includes('search') && search) args.search = search;
      if (argNames.includes('page')) args.page = page;
      for (const [name, value] of Object.entries(filters)) if (value !== null && value !== '') args[name] = value;
      setError(null);
      K.call(list.name, args)
        .then((answer) => setState(Object.assign(pageOf(answer), { loading: false })))
        .catch((failure) => {
          setError(failure);
          setState({ rows: [], hasMore: false, paged: false, loading: false });
        });
    }, [resource.key, search, page, JSON.stringify(filters)]);
    useEffect(load, [load]);
    const columns = resource.listColumns.length ? resource.listColumns : ['id'];
    const fieldOf = (name) => resource.fields.find((f) => f.name === name);
    return html`<section class="screen" data-resource=${resource.key}>
      <header class="screen-head">
        <h1>${K.resourceTitle(resource.key)}</h1>
        ${operation(resource, 'create') && html`<a class="button primary" href=${K.resourcePath(resource.key) + '/create'}>${t('common.new')}</a>`}
      </header>
      ${!list && html`<p class="muted">${t('common.empty')}</p>`}
      ${list && html`<form class="toolbar" onSubmit=${(e) => { e.preventDefault(); setSearch(e.target.elements.search ? e.target.elements.search.value : ''); setPage(0); }}>
        ${argNames.includes('search') && html`<input type="search" name="search" placeholder=${t('common.search')} />
          <button type="submit">${t('common.search')}</button>`}
        ${filterArgs.map((arg) => html`<label class="filter"><span>${K.fieldLabel(arg.name)}</span>
          <${FieldInput} field=${arg} value=${filters[arg.name]}
            onInput=${(value) => { setFilters((old) => Object.assign({}, old, { [arg.name]: value })); setPage(0); }} /></label>`)}
      </form>`}
      <${ErrorLine} error=${error} />
      ${list && html`<table class="list">
        <thead><tr>${columns.map((name) => html`<th>${K.fieldLabel(name)}</th>`)}</tr></thead>
        <tbody>
          ${state.rows.map((row) => html`<tr>
            ${columns.map((name, index) => html`<td>${index === 0 && operation(resource, 'get')
              ? html`<a href=${K.resourcePath(resource.key) + '/' + row.id}>${displayValue(fieldOf(name), row[name])}</a>`
              : html`<bdi>${displayValue(fieldOf(name), row[name])}</bdi>`}</td>`)}
          </tr>`)}
        </tbody>
      </table>
      ${!state.loading && state.rows.length === 0 && html`<p class="muted">${t('common.empty')}</p>`}
      ${state.paged && html`<div class="pager">
        <button type="button" disabled=${page === 0} onClick=${() => setPage(page - 1)}>${t('common.previous')}</button>
        <span>${page + 1}</span>
        <button type="button" disabled=${!state.hasMore} onClick=${() => setPage(page + 1)}>${t('common.next')}</button>
      </div>`}`}
    </section>`;
  }

  function ResourceCreate({ resource }) {
    const create = operation(resource, 'create');
    if (!create) return html`<p class="muted">${t('common.empty')}</p>`;
    return html`<section class="screen" data-resource=${resource.key}>
      <header class="screen-head"><h1>${K.resourceTitle(resource.key)}: ${t('common.new')}</h1></header>
      <${OperationForm} op=${create}
        onDone=${(record) => { location.hash = recordOf(record) && recordOf(record).id ? K.resourcePath(resource.key) + '/' + recordOf(record).id : K.resourcePath(resource.key); }}
        onCancel=${() => { location.hash = K.resourcePath(resource.key); }} />
    </section>`;
  }

  function ResourceDetail({ resource, id }) {
    const [record, setRecord] = useState(null);
    const [error, setError] = useState(null);
    const [mode, setMode] = useState(null); // null, 'edit' or an action name
    const get = operation(resource, 'get');
    const load = () =>
      get && K.call(get.name, { id: Number(id) }).then((answer) => setRecord(recordOf(answer))).catch(setError);
    useEffect(() => { setRecord(null); setMode(null); load(); }, [resource.key, id]);
    const update = operation(resource, 'update');
    const remove = operation(resource, 'delete');
    const actions = resource.operations.filter((op) => !STANDARD.includes(op.name.slice(resource.key.length + 1)));
    const done = () => { setMode(null); load(); };
    async function doDelete() {
      if (!window.confirm(t('common.confirmDelete'))) return;
      try {
        await K.call(remove.name, { id: Number(id) });
        location.hash = K.resourcePath(resource.key);
      } catch (failure) {
        setError(failure);
      }
    }
    const form = (op) => html`<${OperationForm} op=${op} initial=${Object.assign({}, record, { id: Number(id) })}
        hidden=${['id']} onDone=${done} onCancel=${() => setMode(null)} />`;
    return html`<section class="screen" data-resource=${resource.key}>
      <header class="screen-head">
        <h1>${K.resourceTitle(resource.key)}${record ? ': ' + recordName(record) : ''}</h1>
        <a class="button" href=${K.resourcePath(resource.key)}>${t('common.back')}</a>
      </header>
      <${ErrorLine} error=${error} />
      ${record && mode === null && html`<dl class="detail">
        ${resource.fields.map((field) => html`<dt>${K.fieldLabel(field.name)}</dt><dd><bdi>${displayValue(field, record[field.name])}</bdi></dd>`)}
      </dl>
      <div class="buttons">
        ${update && html`<button type="button" onClick=${() => setMode('edit')}>${t('common.edit')}</button>`}
        ${actions.map((op) => html`<button type="button" onClick=${() => setMode(op.name)}>${t('action.' + op.name.slice(resource.key.length + 1))}</button>`)}
        ${remove && html`<button type="button" class="danger" onClick=${doDelete}>${t('common.delete')}</button>`}
      </div>`}
      ${record && mode === 'edit' && form(update)}
      ${record && mode && mode !== 'edit' && form(actions.find((op) => op.name === mode))}
    </section>`;
  }

  K.ResourceScreen = function ({ resource, id }) {
    if (id === 'create') return html`<${ResourceCreate} resource=${resource} />`;
    if (id) return html`<${ResourceDetail} resource=${resource} id=${id} />`;
    return html`<${ResourceList} resource=${resource} />`;
  };
})();
