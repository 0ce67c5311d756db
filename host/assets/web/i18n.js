// The English and Arabic texts of the screens, the language choice and the page direction.
//
// The language is the stored choice ("ar" or "en"), else Arabic when the system locale starts
// with "ar", else English; Arabic pages run right to left. Field and resource names come from the
// resource definitions by their label keys; a key without a text (a table added since the
// catalogues were written) is spelled out from its camel case rather than shown as a key.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});

  // The catalogues (web/texts/en.json and ar.json, loaded by texts.js): every key a screen or a
  // resource definition names has a text in both; a test of the suite fails when one lacks it.
  const texts = window.KestrovaTexts || { en: {}, ar: {} };

  // "rateDate" -> "Rate date", "exchange-rates" -> "Exchange rates".
  function spellOut(name) {
    const words = String(name)
      .replace(/[-_.]/g, ' ')
      .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
      .toLowerCase()
      .trim();
    return words.charAt(0).toUpperCase() + words.slice(1);
  }

  let language = 'en';
  const listeners = new Set();

  // The text of key in the current language; "{name}" in it is replaced by values[name].
  K.t = function (key, values) {
    let text = texts[language][key];
    if (text === undefined) text = texts.en[key];
    if (text === undefined) text = spellOut(key.slice(key.indexOf('.') + 1));
    if (values) text = text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
    return text;
  };
  // Whether the catalogues have a text of key (a code that may have one, unlike a label key).
  K.hasText = (key) => typeof key === 'string' && texts.en[key] !== undefined;
  // Numbers and dates in the page's locale (Latin digits in both languages, as receipts print).
  K.locale = () => (language === 'ar' ? 'ar-u-nu-latn' : 'en');
  K.language = () => language;
  K.direction = (lang) => ((lang || language) === 'ar' ? 'rtl' : 'ltr');
  K.applyLanguage = function (lang) {
    language = lang === 'ar' ? 'ar' : 'en';
    for (const element of [document.documentElement, document.body]) {
      element.setAttribute('lang', language);
      element.setAttribute('dir', K.direction());
    }
    try {
      localStorage.setItem('local', language);
    } catch (error) {
      // A page without local storage keeps the choice on the host only.
    }
    listeners.forEach((listener) => listener(language));
  };
  K.onLanguage = function (listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  // The name of a localised-names object in the current language, with the fallbacks.
  K.localName = function (names) {
    if (!names || typeof names !== 'object') return names == null ? '' : String(names);
    for (const key of [language, 'ar', 'en']) if (names[key]) return names[key];
    const first = Object.values(names).find((value) => value);
    return first || '';
  };
})();
