// The screens generated from the resource definitions the console publishes ("console.describe"):
// list (server-side paging and search, names instead of ids, money at its currency's precision,
// statuses as badges), form (inputs by display kind, the domain's defaults) and record (its
// fields, lines and the actions it offers, asking first where the definition says so).
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect, useCallback, useRef } = window.htmPreact;
  const t = (key, values) => K.t(key, values);

  const operation = (resource, name) =>
    resource.operations.find((op) => op.name === resource.key + '.' + name) || null;
  K.operation = operation;
  K.fieldLabel = (name) => t('field.' + name);
  K.resourceTitle = (key) => {
    const resource = K.definition(key);
    return t(resource ? resource.labelKey : 'resource.' + key);
  };
  const resourceOf = (op) => K.definition(op.name.slice(0, op.name.lastIndexOf('.')));
  const shownInForm = (field) => field.inForm !== false && K.displayOf(field) !== 'internal' && field.name !== 'page';

  // The starting values of a form: the record's (in form terms) or the defaults the domain applies.
  function startingValues(fields, initial) {
    const values = {};
    for (const field of fields) {
      const given = initial ? K.valueOf(initial, field) : undefined;
      if (given !== undefined) values[field.name] = K.formValue(field, given);
      else if (field.default !== undefined) values[field.name] = field.default;
      else if (K.displayOf(field) === 'flag') values[field.name] = false;
    }
    return values;
  }

  // A form for one operation's arguments: only the arguments a person enters are shown; hidden
  // ones (the record's id) keep their initial value. onDone receives the operation's result.
  function OperationForm({ op, initial, hidden, submitLabel, onDone, onCancel }) {
    const resource = resourceOf(op);
    const fields = op.arguments.map((arg) => K.presented(resource, arg));
    const shown = fields.filter((field) => !(hidden || []).includes(field.name) && shownInForm(field));
    const [values, setValues] = useState(() => startingValues(shown, initial));
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    async function submit(event) {
      event.preventDefault();
      setError(null);
      const args = {};
      try {
        for (const name of hidden || []) if (initial && initial[name] !== undefined) args[name] = initial[name];
        for (const field of shown) {
          const value = K.argumentValue(field, values[field.name]);
          if (value !== undefined) args[field.name] = value;
        }
      } catch (refusal) {
        setError(refusal);
        return;
      }
      setBusy(true);
      try {
        const result = await K.call(op.name, args);
        setBusy(false);
        K.forgetNames();
        onDone && onDone(result);
      } catch (failure) {
        setBusy(false);
        setError(failure);
      }
    }
    const errorField = K.errorField(error, shown.map((f) => f.name));
    return html`<form class="form" data-op=${op.name} onSubmit=${submit} novalidate>
      ${shown.map((field) => html`<div class=${'field' + (errorField === field.name ? ' refused' : '')} data-field=${field.name}>
          <label><span>${K.label(field)}${field.required ? ' *' : ''}</span></label>
          <${K.FieldInput} field=${field} value=${values[field.name]} record=${values}
            onInput=${(value) => setValues((old) => Object.assign({}, old, { [field.name]: value }))} />
          ${errorField === field.name && html`<p class="error field-error" role="alert">${K.errorText(error)}</p>`}
        </div>`)}
      ${!errorField && html`<${K.ErrorLine} error=${error} />`}
      <div class="buttons">
        <button type="submit" class="primary" disabled=${busy}>${submitLabel || t('common.save')}</button>
        ${onCancel && html`<button type="button" onClick=${onCancel}>${t('common.cancel')}</button>`}
      </div>
    </form>`;
  }
  K.OperationForm = OperationForm;

  // ---- list ---------------------------------------------------------------------------------
  function ResourceList({ resource }) {
    const list = operation(resource, 'list');
    const argNames = list ? list.arguments.map((arg) => arg.name) : [];
    // A list pages by page number, or by offset (limit and offset, the answer giving the next
    // page's offset); the paging arguments are the pager's, never filters.
    const byOffset = argNames.includes('offset');
    const pagingArgs = ['page', 'search', 'limit', 'offset'];
    const filterArgs = list ? list.arguments.filter((arg) => !pagingArgs.includes(arg.name)).map((arg) => K.presented(resource, arg)) : [];
    const [search, setSearch] = useState('');
    const [filters, setFilters] = useState({});
    const [page, setPage] = useState(0);
    // The offset each page shown so far starts at (by offset only).
    const offsets = useRef([0]);
    const [state, setState] = useState({ rows: [], hasMore: false, paged: false, loading: true });
    const [error, setError] = useState(null);
    const load = useCallback(() => {
      if (!list) return;
      const args = {};
      if (argNames.includes('search') && search) args.search = search;
      if (byOffset) args.offset = offsets.current[page] || 0;
      else if (argNames.includes('page')) args.page = page;
      try {
        for (const field of filterArgs) {
          const value = K.argumentValue(field, filters[field.name]);
          if (value !== undefined && value !== false) args[field.name] = value;
        }
      } catch (refusal) {
        setError(refusal);
        return;
      }
      setError(null);
      K.call(list.name, args)
        .then((answer) => {
          const next = byOffset && answer ? answer.nextOffset : undefined;
          if (byOffset) offsets.current = offsets.current.slice(0, page + 1).concat(next === null || next === undefined ? [] : [next]);
          setState({ rows: K.rowsOf(answer), hasMore: byOffset ? next !== null && next !== undefined : !!(answer && answer.hasMore),
            paged: !Array.isArray(answer), loading: false });
        })
        .catch((failure) => {
          setError(failure);
          setState({ rows: [], hasMore: false, paged: false, loading: false });
        });
    }, [resource.key, search, page, JSON.stringify(filters)]);
    useEffect(load, [load]);
    const fieldOf = (name) => resource.fields.find((f) => f.name === name) || { name, kind: 'text' };
    const columns = (resource.listColumns.length ? resource.listColumns : [resource.nameField || 'name'])
      .map(fieldOf).filter((f) => K.displayOf(f) !== 'internal');
    const get = operation(resource, 'get');
    const create = creation(resource) || (resource.screen === 'document' && operation(resource, 'save-draft'));
    return html`<section class="screen" data-resource=${resource.key}>
      <header class="screen-head">
        <h1>${K.resourceTitle(resource.key)}</h1>
        ${K.listExtras && K.listExtras[resource.key] && html`<${K.listExtras[resource.key]} />`}
        ${create && html`<a class="button primary" data-action="new" href=${K.resourcePath(resource.key) + '/create'}>${t('common.new')}</a>`}
      </header>
      ${!list && html`<p class="muted">${t('common.empty')}</p>`}
      ${list && html`<form class="toolbar" onSubmit=${(e) => { e.preventDefault(); setSearch(e.target.elements.search ? e.target.elements.search.value : ''); setPage(0); }}>
        ${argNames.includes('search') && html`<input type="search" name="search" dir="auto" placeholder=${t('common.search')} />
          <button type="submit">${t('common.search')}</button>`}
        ${filterArgs.map((field) => html`<label class="filter" data-filter=${field.name}><span>${K.label(field)}</span>
          <${K.FieldInput} field=${field} value=${filters[field.name]}
            onInput=${(value) => { setFilters((old) => Object.assign({}, old, { [field.name]: value })); setPage(0); }} /></label>`)}
      </form>`}
      <${K.ErrorLine} error=${error} />
      ${list && html`<table class="list" data-list=${resource.key}>
        <thead><tr>${columns.map((field) => html`<th class=${'kind-' + K.displayOf(field)}>${K.label(field)}</th>`)}</tr></thead>
        <tbody>
          ${state.rows.map((row) => html`<tr data-id=${row.id}>
            ${columns.map((field, index) => {
              const shown = html`<${K.Value} field=${field} value=${K.valueOf(row, field)} record=${row} />`;
              return html`<td class=${'kind-' + K.displayOf(field)}>${index === 0 && get && row.id !== undefined
                ? html`<a href=${K.resourcePath(resource.key) + '/' + row.id}>${shown}</a>` : shown}</td>`;
            })}
          </tr>`)}
        </tbody>
      </table>
      ${!state.loading && state.rows.length === 0 && html`<p class="muted">${t('common.empty')}</p>`}
      ${state.paged && html`<div class="pager">
        <button type="button" data-action="previous" disabled=${page === 0} onClick=${() => setPage(page - 1)}>${t('common.previous')}</button>
        <span data-page=${page + 1}>${page + 1}</span>
        <button type="button" data-action="next" disabled=${!state.hasMore} onClick=${() => setPage(page + 1)}>${t('common.next')}</button>
      </div>`}`}
    </section>`;
  }

  // What makes a new record of the resource: its create, or a journal's post.
  const creation = (resource) => operation(resource, 'create') || operation(resource, 'post');
  // A new sync id for an operation that takes one from its caller (the key that makes a repeated
  // post of the same entry harmless).
  function newSyncId(resource) {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return resource.key + '-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // A record made by approving a review (a fiscal transfer): the review's form first, then what
  // it answered, then the approval's form carrying the review's period and digest, so that what
  // is approved is what the person saw.
  function ReviewedCreate({ resource, create, review }) {
    const [reviewed, setReviewed] = useState(null);
    const carried = review.arguments.map((arg) => arg.name).concat(['digest']);
    const back = () => { location.hash = K.resourcePath(resource.key); };
    return html`<section class="screen" data-resource=${resource.key}>
      <header class="screen-head"><h1>${K.resourceTitle(resource.key)}: ${t('common.new')}</h1></header>
      ${!reviewed && html`<${OperationForm} op=${review} submitLabel=${t('action.review')}
        onDone=${(answer) => setReviewed(answer)} onCancel=${back} />`}
      ${reviewed && html`<section class="answer" data-answer="review">
          <h2>${t('action.review')}</h2>
          <${Answer} value=${reviewed} currency=${reviewed.currency} fields=${resource.fields} />
        </section>
        <${OperationForm} op=${create} initial=${reviewed} hidden=${carried} submitLabel=${t('action.approve')}
          onDone=${(record) => { const made = K.recordOf(record); location.hash = made && made.id ? K.resourcePath(resource.key) + '/' + made.id : K.resourcePath(resource.key); }}
          onCancel=${() => setReviewed(null)} />`}
    </section>`;
  }

  function ResourceCreate({ resource }) {
    const create = creation(resource);
    const [initial] = useState(() => (create && create.arguments.some((a) => a.name === 'syncId' && a.required) ? { syncId: newSyncId(resource) } : null));
    if (!create) return html`<p class="muted">${t('common.empty')}</p>`;
    const review = operation(resource, 'review');
    if (review && review.kind === 'read' && create.arguments.some((arg) => arg.name === 'digest'))
      return html`<${ReviewedCreate} resource=${resource} create=${create} review=${review} />`;
    return html`<section class="screen" data-resource=${resource.key}>
      <header class="screen-head"><h1>${K.resourceTitle(resource.key)}: ${t('common.new')}</h1></header>
      <${OperationForm} op=${create} initial=${initial} hidden=${initial ? ['syncId', 'draftSyncId'] : []}
        onDone=${(record) => {
          // A posted journal answers with its journal entry, the record this resource shows.
          const made = K.recordOf(record);
          const id = made && (made.journalEntryId || made.id);
          location.hash = id ? K.resourcePath(resource.key) + '/' + id : K.resourcePath(resource.key);
        }}
        onCancel=${() => { location.hash = K.resourcePath(resource.key); }} />
    </section>`;
  }

  // The record's own actions: those the definition offers on a record. An action that takes
  // nothing but the record's id runs at once (after the question, where asked for); one that
  // takes more opens its form.
  function recordActions(resource) {
    return (resource.actionDetails || []).filter((a) => a.onRecord && operation(resource, a.name))
      .map((a) => Object.assign({}, a, { op: operation(resource, a.name) }));
  }

  // What a read action answered (a close's preview): its members by their field labels, money
  // kept in storage units ("...Minor") at the answer's currency, codes in lists by their texts
  // ("blocker.<code>"), lists of records as tables. A member the resource presents (fields: its
  // definition's fields, or a lines field's row fields) shows its choices by their texts, its
  // dates as dates and its rows by their own fields, so that no code of the answer reaches a
  // person.
  // Ids, sync ids ("...SyncId") and digests are the system's own and never shown (a review's
  // digest travels hidden with the approval that follows it).
  const shownMember = (key) => key !== 'id' && key !== 'syncId' && !/SyncId$/.test(key) && key !== 'digest';
  function Answer({ value, currency, fields }) {
    const presented = (key) => (fields || []).find((field) => field.name === key) || null;
    const heading = (key) => (presented(key) ? K.label(presented(key)) : K.fieldLabel(key));
    const cell = (key, v) => {
      if (v === null || v === undefined || v === '') return '—';
      const field = presented(key);
      if (field && field.lineFields && Array.isArray(v)) return html`<${Answer} value=${v} currency=${currency} fields=${field.lineFields} />`;
      if (field && field.choices && typeof v === 'string') return html`<bdi data-choice=${v}>${K.choiceText(field, v)}</bdi>`;
      if (field && K.displayOf(field) === 'date') return html`<${K.Value} field=${field} value=${v} />`;
      if (typeof v === 'number' && /Minor$/.test(key)) return html`<bdi>${K.formatMoney(v, currency, true)}</bdi>`;
      if (v && typeof v === 'object' && !Array.isArray(v) && ('en' in v || 'ar' in v)) return html`<bdi>${K.localName(v)}</bdi>`;
      if (Array.isArray(v) || (typeof v === 'object')) return html`<${Answer} value=${v} currency=${currency} fields=${fields} />`;
      if (typeof v === 'boolean') return v ? t('common.yes') : t('common.no');
      return html`<bdi>${String(v)}</bdi>`;
    };
    if (Array.isArray(value)) {
      if (value.length === 0) return html`<span class="muted">${t('common.empty')}</span>`;
      if (value.every((v) => typeof v === 'string'))
        return html`<ul class="codes">${value.map((code) => html`<li data-code=${code}>${t('blocker.' + code)}</li>`)}</ul>`;
      const keys = [...new Set(value.flatMap((row) => Object.keys(row || {})))].filter(shownMember);
      return html`<table class="list"><thead><tr>${keys.map((k) => html`<th>${heading(k)}</th>`)}</tr></thead>
        <tbody>${value.map((row) => html`<tr>${keys.map((k) => html`<td data-column=${k}>${cell(k, row[k])}</td>`)}</tr>`)}</tbody></table>`;
    }
    return html`<dl class="detail">${Object.entries(value || {}).filter(([key]) => shownMember(key)).map(([key, v]) => html`<dt data-field=${key}>${heading(key)}</dt>
      <dd data-value=${key}>${cell(key, v)}</dd>`)}</dl>`;
  }
  K.Answer = Answer;

  function ResourceDetail({ resource, id }) {
    const [record, setRecord] = useState(null);
    // A payment whose allocation was refused right after it was made arrives with that refusal.
    const [error, setError] = useState(() => (resource.screen === 'payment' && K.takePaymentNotice ? K.takePaymentNotice() : null));
    const [mode, setMode] = useState(null); // null, 'edit' or an action name
    const [asking, setAsking] = useState(null);
    const [answer, setAnswer] = useState(null); // {action, value}: what a read action answered
    const get = operation(resource, 'get');
    const load = () =>
      get && K.call(get.name, { id: Number(id) }).then((answer) => setRecord(K.recordOf(answer))).catch(setError);
    useEffect(() => { setRecord(null); setMode(null); setAnswer(null); load(); }, [resource.key, id]);
    const update = operation(resource, 'update');
    const remove = operation(resource, 'delete');
    const actions = recordActions(resource);
    const done = () => { setMode(null); K.forgetNames(); load(); };
    async function run(opName, args, after, shown) {
      setAsking(null);
      setError(null);
      setAnswer(null);
      try {
        const value = await K.call(opName, args);
        K.forgetNames();
        if (shown) setAnswer({ action: shown, value });
        if (after) after(); else load();
      } catch (failure) {
        setError(failure);
      }
    }
    // What an operation on the record is given without asking: the id, and every argument the
    // definition keeps internal (a draft's revision, a close's sync id) with the record's value.
    const internalArguments = (op) =>
      op.arguments.map((arg) => K.presented(resource, arg)).filter((field) => K.displayOf(field) === 'internal');
    function recordArguments(op) {
      const args = { id: Number(id) };
      for (const field of internalArguments(op)) {
        const value = K.valueOf(record, field);
        if (value !== undefined && value !== null) args[field.name] = value;
      }
      return args;
    }
    function start(action) {
      const extra = action.op.arguments.filter((a) => a.name !== 'id' && shownInForm(K.presented(resource, a)));
      if (extra.length) { setMode(action.name); return; }
      const go = () => run(action.op.name, recordArguments(action.op), null, action.op.kind === 'read' ? action : null);
      if (action.confirm) setAsking({ text: t('common.confirmAction', { action: t(action.labelKey) }), go });
      else go();
    }
    const form = (op) => html`<${OperationForm} op=${op} initial=${Object.assign({}, record, recordArguments(op))}
        hidden=${['id'].concat(internalArguments(op).map((field) => field.name))} onDone=${done} onCancel=${() => setMode(null)} />`;
    const fields = resource.fields.filter((field) => field.inRecord !== false && K.displayOf(field) !== 'internal');
    const modeAction = actions.find((a) => a.name === mode);
    return html`<section class="screen" data-resource=${resource.key} data-record=${id}>
      <header class="screen-head">
        <h1>${K.resourceTitle(resource.key)}${record ? html`: <bdi>${K.recordName(resource.key, record)}</bdi>` : ''}</h1>
        <a class="button" href=${K.resourcePath(resource.key)}>${t('common.back')}</a>
      </header>
      <${K.ErrorLine} error=${error} />
      ${asking && html`<${K.Confirm} text=${asking.text} onYes=${asking.go} onNo=${() => setAsking(null)} />`}
      ${record && mode === null && html`<dl class="detail">
        ${fields.map((field) => html`<dt data-field=${field.name}>${K.label(field)}</dt>
          <dd data-value=${field.name}><${K.Value} field=${field} value=${K.valueOf(record, field)} record=${record} /></dd>`)}
      </dl>
      <div class="buttons">
        ${update && html`<button type="button" data-action="edit" onClick=${() => setMode('edit')}>${t('common.edit')}</button>`}
        ${actions.map((action) => html`<button type="button" data-action=${action.name} onClick=${() => start(action)}>${t(action.labelKey)}</button>`)}
        ${remove && html`<button type="button" class="danger" data-action="delete"
            onClick=${() => setAsking({ text: t('common.confirmDelete'), go: () => run(remove.name, { id: Number(id) }, () => { location.hash = K.resourcePath(resource.key); }) })}>${t('common.delete')}</button>`}
      </div>`}
      ${record && mode === null && answer && html`<section class="answer" data-answer=${answer.action.name}>
        <h2>${t(answer.action.labelKey)}</h2>
        <${Answer} value=${answer.value} currency=${answer.value && answer.value.currency} fields=${resource.fields} />
      </section>`}
      ${record && mode === 'edit' && form(update)}
      ${record && modeAction && form(modeAction.op)}
    </section>`;
  }

  K.ResourceScreen = function ({ resource, id }) {
    if (resource.screen === 'document' && K.DocumentScreen && id) return html`<${K.DocumentScreen} resource=${resource} id=${id} />`;
    if (resource.screen === 'payment' && K.PaymentEditor && id === 'create') return html`<${K.PaymentEditor} resource=${resource} />`;
    if (id === 'create') return html`<${ResourceCreate} resource=${resource} />`;
    if (id) return html`<${ResourceDetail} resource=${resource} id=${id} />`;
    return html`<${ResourceList} resource=${resource} />`;
  };
})();
