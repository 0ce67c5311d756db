// Adopting a legacy opening: the opening of a customer, vendor or money account that the older
// books kept as one journal of its own. The screen lists those journals
// (opening-balances.legacy-journals) with what each would record or why it cannot be adopted;
// the accountant opens one, reads what adopting it records (opening-balances.preview-legacy: the
// target, its date, currency and amounts, and the journal's lines as they stand), and confirms;
// the adoption (opening-balances.adopt-legacy) then leads to the posted opening document that
// records it. Nothing is posted: the journal stays as it is.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});
  const { html, useState, useEffect } = window.htmPreact;
  const t = (key, values) => K.t(key, values);
  K.handScreens = K.handScreens || {};

  const OPENINGS = 'opening-balances';
  const money = (units, currency) => html`<bdi class="money" dir="ltr">${K.formatMoney(units, currency, true)}</bdi>`;
  const documentPath = (id) => K.resourcePath(OPENINGS) + '/' + id;

  // What adopting the journal records, as the preview answered it.
  function AdoptionDetail({ adoption }) {
    return html`<section class="answer" data-answer="preview-legacy">
      <h2>${t('legacyOpenings.whatIsAdopted')}</h2>
      <dl class="detail">
        <dt data-field="targetName">${K.fieldLabel('targetName')}</dt>
        <dd data-value="targetName"><bdi>${adoption.targetName}</bdi></dd>
        <dt data-field="target">${K.fieldLabel('target')}</dt>
        <dd data-value="target">${t('choice.' + adoption.target)}</dd>
        <dt data-field="effectiveOn">${K.fieldLabel('effectiveOn')}</dt>
        <dd data-value="effectiveOn"><span class="date">${K.formatDate(adoption.effectiveOn)}</span></dd>
        <dt data-field="amount">${K.fieldLabel('amount')}</dt>
        <dd data-value="amount">${money(adoption.amountMinor, adoption.currency)} <bdi>${adoption.currency}</bdi></dd>
        <dt data-field="baseAmount">${K.fieldLabel('baseAmount')}</dt>
        <dd data-value="baseAmount">${money(adoption.baseAmountMinor, adoption.baseCurrency)} <bdi>${adoption.baseCurrency}</bdi></dd>
      </dl>
      <h3>${t('legacyOpenings.journalLines')}</h3>
      <table class="list" data-list="legacy-journal-lines">
        <thead><tr><th>${K.fieldLabel('accountId')}</th><th>${K.fieldLabel('direction')}</th>
          <th class="kind-money">${K.fieldLabel('amountMinor')}</th></tr></thead>
        <tbody>${adoption.lines.map((line, index) => html`<tr data-line=${index}>
          <td data-column="account"><bdi>${K.localName(line.accountNames)}</bdi></td>
          <td data-column="direction">${t('choice.' + line.direction)}</td>
          <td data-column="amountMinor" class="kind-money">${money(line.amountMinor, adoption.currency)}</td>
        </tr>`)}</tbody>
      </table>
      <p class="muted">${t('legacyOpenings.nothingPosted')}</p>
    </section>`;
  }

  function LegacyOpeningsScreen() {
    const [journals, setJournals] = useState(null);
    const [chosen, setChosen] = useState(null); // the preview of the journal being reviewed
    const [asking, setAsking] = useState(false);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState(null);
    const load = () => K.call(OPENINGS + '.legacy-journals', {}).then(setJournals).catch(setError);
    useEffect(() => { load(); }, []);

    async function review(journal) {
      setError(null);
      setChosen(null);
      try {
        setChosen(await K.call(OPENINGS + '.preview-legacy', { journalEntryId: journal.journalEntryId }));
      } catch (failure) {
        setError(failure);
        load();
      }
    }
    async function adopt() {
      setAsking(false);
      if (busy || !chosen) return;
      setBusy(true);
      setError(null);
      try {
        const adopted = await K.call(OPENINGS + '.adopt-legacy', { journalEntryId: chosen.journalEntryId });
        K.forgetNames();
        location.hash = documentPath(adopted.id);
      } catch (failure) {
        setError(failure);
        setChosen(null);
        load();
      }
      setBusy(false);
    }

    const rows = journals || [];
    return html`<section class="screen" data-screen="legacy-openings">
      <header class="screen-head"><h1>${t('route.legacy-openings')}</h1>
        <a class="button" href=${K.resourcePath(OPENINGS)}>${K.resourceTitle(OPENINGS)}</a></header>
      <p class="muted">${t('legacyOpenings.intro')}</p>
      <${K.ErrorLine} error=${error} />
      ${journals && rows.length === 0 && html`<p class="muted" data-empty="">${t('legacyOpenings.none')}</p>`}
      ${rows.length > 0 && html`<table class="list" data-list="legacy-journals">
        <thead><tr><th>${K.fieldLabel('targetName')}</th><th>${K.fieldLabel('target')}</th>
          <th>${K.fieldLabel('effectiveOn')}</th><th class="kind-money">${K.fieldLabel('amount')}</th>
          <th>${K.fieldLabel('status')}</th><th></th></tr></thead>
        <tbody>${rows.map((journal) => html`<tr data-journal=${journal.journalEntryId} data-state=${journal.state}
            class=${chosen && chosen.journalEntryId === journal.journalEntryId ? 'active' : ''}>
          <td><bdi>${journal.targetName}</bdi></td>
          <td>${journal.target ? t('choice.' + journal.target) : '—'}</td>
          <td><span class="date">${K.formatDate(journal.effectiveOn)}</span></td>
          <td class="kind-money">${journal.state === 'changed' ? '—' : money(journal.amountMinor, journal.currency)}</td>
          <td><span class=${'badge status-' + journal.state} data-status=${journal.state}>${t('legacyOpenings.state.' + journal.state)}</span></td>
          <td>${journal.state === 'eligible'
            ? html`<button type="button" data-action="review-legacy" onClick=${() => review(journal)}>${t('action.review')}</button>`
            : journal.state === 'adopted'
              ? html`<a class="button" data-action="open-opening" href=${documentPath(journal.openingBalanceId)}>${t('legacyOpenings.open')}</a>`
              : null}</td>
        </tr>`)}</tbody>
      </table>`}
      ${chosen && html`<${AdoptionDetail} adoption=${chosen} />
        ${asking && html`<${K.Confirm} text=${t('legacyOpenings.confirm', { name: chosen.targetName })}
          onYes=${adopt} onNo=${() => setAsking(false)} />`}
        <div class="buttons">
          <button type="button" class="primary" data-action="adopt-legacy" disabled=${busy}
            onClick=${() => setAsking(true)}>${t('action.adopt-legacy')}</button>
          <button type="button" data-action="cancel" onClick=${() => { setChosen(null); setAsking(false); }}>${t('common.cancel')}</button>
        </div>`}
    </section>`;
  }
  K.handScreens['legacy-openings'] = LegacyOpeningsScreen;

  // The opening documents' list leads to the adoption of legacy openings.
  K.listExtras = K.listExtras || {};
  K.listExtras[OPENINGS] = function LegacyOpeningsLink() {
    return html`<a class="button" data-action="legacy-openings" href="#/modules/accounting/legacy-openings">${t('route.legacy-openings')}</a>`;
  };
})();
