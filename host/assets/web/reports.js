// The report viewer: every "reports.*" operation of the console with its filters (dates, party,
// product, location, money account, search), rows as the console computed them (an account tree
// that expands and collapses by depth), money at the currency's precision, export to CSV and
// print. A row that names a document, a payment or a party leads to it; an account's row in the
// trial balance and the financial statements leads to its lines in the general ledger. And the
// dashboard, the home of the ready workspace: "reports.dashboard", the receivable and payable
// reports, the money accounts' balances, the sales of each day and the products low on stock.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect, useRef } = window.htmPreact;
  const t = (key, values) => K.t(key, values);

  // Which pickers a report offers beyond dates, search and zero rows.
  const REPORT_FILTERS = {
    'statement-of-account': [['partyId', 'customers']],
    'accounts-receivable': [['partyId', 'customers']],
    'accounts-payable': [['partyId', 'vendors']],
    'inventory-stock': [['productId', 'products'], ['locationId', 'locations']],
    'inventory-ledger': [['productId', 'products'], ['locationId', 'locations']],
    'treasury-statement': [['moneyAccountId', 'money-accounts']],
    'general-ledger': [['accountId', 'chart-of-accounts']],
  };
  // The reports whose account rows lead to the account's lines in the general ledger.
  const ACCOUNT_REPORTS = ['trial-balance', 'profit-and-loss', 'balance-sheet'];
  const DOCUMENT_RESOURCES = { invoice: 'invoices', bill: 'bills', credit_note: 'credit-notes', debit_note: 'debit-notes', payment: 'payments' };
  // The address of a report opened with filters ("#/modules/accounting/general-ledger/accountId=4&from=...").
  K.reportPath = (module, key, filters) => '#/modules/' + module + '/' + key + '/' +
    encodeURIComponent(new URLSearchParams(filters).toString());
  // The filters an address gives a report: ids as numbers, the rest as text.
  function presetFilters(preset) {
    const filters = {};
    if (!preset) return filters;
    for (const [name, value] of new URLSearchParams(preset)) filters[name] = /Id$/.test(name) && /^\d+$/.test(value) ? Number(value) : value;
    return filters;
  }
  const monthStart = () => K.today().slice(0, 8) + '01';

  function csvOf(report, rows) {
    const quote = (value) => {
      const text = value === null || value === undefined ? '' : String(value);
      return /[",\n\r]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
    };
    const lines = [report.columns.map((c) => quote(t('column.' + c.key))).join(',')];
    for (const row of rows) lines.push(report.columns.map((c) => quote(row.values[c.key])).join(','));
    return '\ufeff' + lines.join('\r\n') + '\r\n';
  }

  K.ReportViewer = function ReportViewer({ reportKey, preset }) {
    const [filters, setFilters] = useState(() => Object.assign({ from: monthStart(), to: K.today() }, presetFilters(preset)));
    const [applied, setApplied] = useState(filters);
    const [page, setPage] = useState(1);
    const [report, setReport] = useState(null);
    const [error, setError] = useState(null);
    const [collapsed, setCollapsed] = useState(new Set());
    const set = (name, value) => setFilters((old) => Object.assign({}, old, { [name]: value }));
    useEffect(() => {
      const args = { locale: K.language(), page };
      for (const [name, value] of Object.entries(applied)) if (value !== null && value !== undefined && value !== '' && value !== false) args[name] = value;
      setError(null);
      K.call('reports.' + reportKey, args).then(setReport).catch((failure) => { setReport(null); setError(failure); });
    }, [reportKey, JSON.stringify(applied), page, K.language()]);

    // Rows below a collapsed row (deeper rows that follow it) are hidden.
    const shown = [];
    if (report) {
      let hideDeeperThan = null;
      for (const row of report.rows) {
        if (hideDeeperThan !== null && row.depth > hideDeeperThan) continue;
        hideDeeperThan = collapsed.has(row.id) ? row.depth : null;
        shown.push(row);
      }
    }
    const hasChildren = (index) => report && index + 1 < report.rows.length && report.rows[index + 1].depth > report.rows[index].depth;
    const toggle = (id) => setCollapsed((old) => { const next = new Set(old); if (next.has(id)) next.delete(id); else next.add(id); return next; });
    const cell = (column, row) => {
      // The statements' opening and closing rows read in the page's language.
      if (column.key === 'reference' && (row.emphasis === 'opening' || row.emphasis === 'closing')) return t('reports.' + row.emphasis);
      const value = row.values[column.key];
      if (value === null || value === undefined || value === '') return '';
      if (column.money) return html`<bdi class="money" dir="ltr">${K.formatMoney(value, row.values.currency || report.currency)}</bdi>`;
      if (typeof value === 'number') return html`<bdi class="number" dir="ltr">${K.formatDecimal(value)}</bdi>`;
      if (/^\d{4}-\d{2}-\d{2}$/.test(String(value))) return K.formatDate(value);
      return html`<bdi dir="auto">${String(value)}</bdi>`;
    };
    const link = (row) => {
      const v = row.values;
      if (v.documentKind && v.documentId) {
        const resource = DOCUMENT_RESOURCES[v.documentKind];
        if (resource) return K.resourcePath(resource) + '/' + v.documentId;
      }
      if (v.accountId && ACCOUNT_REPORTS.includes(reportKey)) {
        // An as-of report's account balance is everything up to its date: its lines from the
        // year's start then open on the balance brought forward.
        const to = applied.to || K.today();
        const from = reportKey === 'profit-and-loss' && applied.from ? applied.from : to.slice(0, 4) + '-01-01';
        return K.reportPath('accounting', 'general-ledger', { accountId: v.accountId, from, to });
      }
      if (v.partyId) return K.resourcePath(reportKey === 'accounts-payable' ? 'vendors' : 'customers') + '/' + v.partyId;
      return null;
    };
    const extra = REPORT_FILTERS[reportKey] || [];
    const download = () => {
      const blob = new Blob([csvOf(report, report.rows)], { type: 'text/csv;charset=utf-8' });
      const anchor = document.createElement('a');
      anchor.href = URL.createObjectURL(blob);
      anchor.download = reportKey + '.csv';
      document.body.appendChild(anchor);
      anchor.click();
      anchor.remove();
    };
    return html`<section class="screen report" data-screen="report" data-report=${reportKey}>
      <header class="screen-head"><h1>${t('route.' + reportKey)}</h1>
        <div class="buttons no-print">
          ${report && html`<button type="button" data-action="csv" onClick=${download}>${t('reports.csv')}</button>`}
          <button type="button" data-action="print" onClick=${() => window.print()}>${t('action.print')}</button>
        </div></header>
      <form class="toolbar no-print" data-form="report-filters" onSubmit=${(e) => { e.preventDefault(); setPage(1); setApplied(filters); }}>
        <label class="filter"><span>${t('field.from')}</span><input type="date" name="from" value=${filters.from || ''} onInput=${(e) => set('from', e.target.value)} /></label>
        <label class="filter"><span>${t('field.to')}</span><input type="date" name="to" value=${filters.to || ''} onInput=${(e) => set('to', e.target.value)} /></label>
        ${extra.map(([name, resource]) => html`<div class="filter" data-filter=${name}><span>${t('field.' + name)}</span>
          <${K.ReferencePicker} name=${name} resourceKey=${resource} value=${filters[name]} onPick=${(id) => set(name, id)} /></div>`)}
        <label class="filter"><span>${t('common.search')}</span><input type="search" name="search" dir="auto" value=${filters.search || ''} onInput=${(e) => set('search', e.target.value)} /></label>
        <label class="filter"><span>${t('field.includeZero')}</span><input type="checkbox" name="includeZero" checked=${!!filters.includeZero} onChange=${(e) => set('includeZero', e.target.checked)} /></label>
        <button type="submit" class="primary">${t('common.run')}</button>
      </form>
      <${K.ErrorLine} error=${error} />
      ${report && html`<table class="list report-table" data-report-table=${reportKey}>
        <thead><tr>${report.columns.map((c) => html`<th class=${c.money ? 'kind-money' : ''}>${t('column.' + c.key)}</th>`)}</tr></thead>
        <tbody>${shown.map((row) => {
          const index = report.rows.indexOf(row);
          const target = link(row);
          return html`<tr data-row=${row.id} class=${row.emphasis ? 'emphasis-' + row.emphasis : ''}>
            ${report.columns.map((c, ci) => html`<td class=${c.money ? 'kind-money' : ''}>
              ${ci === 0 && html`<span class="indent" style=${'padding-inline-start:' + row.depth * 18 + 'px'}></span>`}
              ${ci === 0 && hasChildren(index) && html`<button type="button" class="tree-toggle" data-toggle=${row.id}
                  aria-expanded=${collapsed.has(row.id) ? 'false' : 'true'} onClick=${() => toggle(row.id)}>${collapsed.has(row.id) ? '▸' : '▾'}</button>`}
              ${ci === 0 && target ? html`<a href=${target}>${cell(c, row)}</a>` : cell(c, row)}</td>`)}
          </tr>`;
        })}</tbody>
      </table>
      ${report.rows.length === 0 && html`<p class="muted">${t('common.empty')}</p>`}
      ${report.matched > report.pageSize && html`<div class="pager no-print">
        <button type="button" disabled=${page <= 1} onClick=${() => setPage(page - 1)}>${t('common.previous')}</button>
        <span>${page}</span>
        <button type="button" disabled=${page * report.pageSize >= report.matched} onClick=${() => setPage(page + 1)}>${t('common.next')}</button>
      </div>`}`}
    </section>`;
  };

  // ---- the dashboard --------------------------------------------------------------------------
  function totalOf(report) {
    const total = report && report.rows.find((row) => row.emphasis === 'total' && (!row.values.currency || row.values.currency === report.currency));
    return total ? total.values.baseAmount || total.values.amount : '0';
  }
  // The sales of each of the last 30 days (the revenue the profit and loss gives for each day, in
  // one call), drawn as a bar chart.
  function daysBefore(count) {
    const days = [];
    const today = new Date();
    for (let back = count - 1; back >= 0; back--) {
      const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back);
      const pad = (n) => String(n).padStart(2, '0');
      days.push(day.getFullYear() + '-' + pad(day.getMonth() + 1) + '-' + pad(day.getDate()));
    }
    return days;
  }
  // A day on the chart's axis: its day and month only, which fit under a bar (a full date wrapped
  // and was cut off), with Latin digits as every figure of the screens.
  function shortDay(day) {
    const [year, month, date] = day.split('-').map(Number);
    return new Intl.DateTimeFormat(K.language() === 'ar' ? 'ar-u-nu-latn' : 'en',
      { day: 'numeric', month: 'short' }).format(new Date(year, month - 1, date));
  }
  function SalesChart() {
    const [sales, setSales] = useState(null);
    const box = useRef(null);
    useEffect(() => {
      const days = daysBefore(30);
      K.call('reports.sales-by-day', { from: days[0], to: days[days.length - 1] })
        .then((answer) => setSales({ days: answer.days.map((d) => d.date), values: answer.days.map((d) => Number(d.revenue)) }))
        .catch(() => setSales({ days, values: [] }));
    }, []);
    useEffect(() => {
      if (!sales || !box.current || !window.Chartist) return undefined;
      const chart = new window.Chartist.BarChart(box.current, {
        labels: sales.days.map((day, index) => (index % 5 === 4 ? shortDay(day) : '')),
        series: [sales.values],
      }, { height: '220px', axisY: { onlyInteger: false }, reverseData: K.direction() === 'rtl', axisX: { showGrid: false } });
      return () => chart.detach();
    }, [sales]);
    return html`<div class="sales-chart" data-chart="sales-30-days" data-days=${sales ? sales.values.length : 0} ref=${box}></div>`;
  }

  K.Dashboard = function Dashboard() {
    const [figures, setFigures] = useState(null);
    const [error, setError] = useState(null);
    useEffect(() => {
      const month = { from: monthStart(), to: K.today(), locale: K.language() };
      Promise.all([
        K.call('reports.dashboard'),
        K.call('reports.profit-and-loss', month),
        K.call('reports.accounts-receivable', { locale: K.language() }),
        K.call('reports.accounts-payable', { locale: K.language() }),
        // A person without the treasury or stock screens sees the rest of the dashboard.
        K.call('reports.money-account-balances', {}).catch(() => ({ accounts: null })),
        K.call('stock-alerts.list', { alertingOnly: true }).catch(() => null),
      ]).then(([dashboard, profit, receivable, payable, balances, alerts]) => {
        const net = profit.rows.find((row) => row.id === 'net-profit');
        setFigures({ currency: dashboard.currency, revenue: net ? net.values.revenue : dashboard.revenue,
          expenses: net ? net.values.expenses : dashboard.expenses, netProfit: net ? net.values.amount : dashboard.netProfit,
          receivable: totalOf(receivable), payable: totalOf(payable), accounts: balances.accounts, lowStock: alerts && K.rowsOf(alerts) });
      }).catch(setError);
    }, []);
    const tile = (key, value) => html`<div class="tile figure" data-figure=${key}><small>${t('dashboard.' + key)}</small>
      <strong><bdi class="money" dir="ltr">${K.formatMoneyWithCode(value, figures.currency)}</bdi></strong></div>`;
    return html`<section class="screen" data-screen="dashboard">
      <header class="screen-head"><h1>${t('dashboard.title')}</h1></header>
      <${K.ErrorLine} error=${error} />
      ${figures && html`<div class="tiles figures">
        ${tile('revenue', figures.revenue)}${tile('expenses', figures.expenses)}${tile('netProfit', figures.netProfit)}
        ${tile('receivable', figures.receivable)}${tile('payable', figures.payable)}
      </div>
      <h2>${t('dashboard.sales30')}</h2>
      <${SalesChart} />
      ${figures.accounts && html`<h2>${t('dashboard.balances')}</h2>
      <table class="list" data-dashboard="balances"><tbody>${figures.accounts.map((account) => html`<tr data-money-account=${account.id}>
        <td><bdi dir="auto">${K.localName(account.names) || account.name}</bdi></td><td>${t('choice.' + account.kind)}</td>
        <td class="kind-money"><bdi class="money" dir="ltr" data-balance="">${K.formatMoneyWithCode(account.balance, account.currency)}</bdi></td></tr>`)}</tbody></table>`}
      ${figures.lowStock && html`<h2>${t('dashboard.lowStock')}</h2>`}
      ${figures.lowStock && figures.lowStock.length === 0 && html`<p class="muted" data-dashboard="no-low-stock">${t('dashboard.noLowStock')}</p>`}
      ${figures.lowStock && figures.lowStock.length > 0 && html`<table class="list" data-dashboard="low-stock">
        <thead><tr><th>${t('field.productId')}</th><th class="kind-quantity">${t('field.balance')}</th><th class="kind-quantity">${t('field.thresholdQuantity')}</th></tr></thead>
        <tbody>${figures.lowStock.map((alert) => html`<tr data-low-stock=${alert.productId}>
          <td><a href=${K.resourcePath('products') + '/' + alert.productId}><bdi dir="auto">${alert.productName}</bdi></a></td>
          <td class="kind-quantity"><bdi class="number" dir="ltr" data-quantity="balance">${K.formatDecimal(alert.balance)}</bdi></td>
          <td class="kind-quantity"><bdi class="number" dir="ltr" data-quantity="threshold">${K.formatDecimal(alert.thresholdQuantity)}</bdi></td></tr>`)}</tbody>
      </table>`}`}
    </section>`;
  };
})();
