// The English and Arabic texts of the screens, the language choice and the page direction.
//
// The language is the stored choice ("ar" or "en"), else Arabic when the system locale starts
// with "ar", else English; Arabic pages run right to left. Field and resource names come from the
// resource definitions: a name without a text of its own is spelled out from its camel case.
(function () {
  'use strict';
  const K = (window.Kestrova = window.Kestrova || {});

  const texts = {
    en: {
      'app.title': 'Kestrova Business',
      'startup.failed': 'The application could not start.',
      'startup.retry': 'Retry',
      'startup.loading': 'Loading…',
      'nav.workspaces': 'Workspaces',
      'nav.settings': 'Settings',
      'nav.chart': 'Chart of accounts',
      'module.accounting': 'Accounting',
      'module.treasury': 'Treasury',
      'module.settings': 'Settings',
      'module.stock': 'Stock',
      'module.sales': 'Sales',
      'module.purchase': 'Purchase',
      'module.pos': 'Point of sale',
      'workspaces.title': 'Workspaces',
      'workspaces.new': 'New workspace',
      'workspaces.label': 'Name',
      'workspaces.create': 'Create',
      'workspaces.switch': 'Open',
      'workspaces.rename': 'Rename',
      'workspaces.delete': 'Delete',
      'workspaces.activate': 'Set up',
      'workspaces.active': 'Active',
      'workspaces.draft': 'Draft',
      'workspaces.activated': 'Ready',
      'workspaces.draftNotice': 'This workspace is a draft. Set it up to start keeping its books.',
      'settings.title': 'Settings',
      'settings.language': 'Language',
      'settings.currency': 'Base currency',
      'settings.enabledCurrencies': 'Enabled currencies (comma separated)',
      'settings.profile': 'Business profile',
      'settings.saved': 'Saved.',
      'common.save': 'Save',
      'common.cancel': 'Cancel',
      'common.search': 'Search',
      'common.new': 'New',
      'common.edit': 'Edit',
      'common.delete': 'Delete',
      'common.back': 'Back',
      'common.next': 'Next page',
      'common.previous': 'Previous page',
      'common.empty': 'Nothing here yet.',
      'common.yes': 'Yes',
      'common.no': 'No',
      'common.run': 'Run',
      'common.confirmDelete': 'Delete this record?',
      'chart.addChild': 'Add account under this one',
      'chart.move': 'Move under',
      'chart.rename': 'Rename',
      'chart.nameEn': 'Name (English)',
      'chart.nameAr': 'Name (Arabic)',
      'chart.select': 'Select an account to see it here.',
      'route.unavailable': 'This screen is not available yet.',
      'route.comingSoon': 'Not available yet',
      'route.notFound': 'There is no page at this address.',
      'route.home': 'Home',
      'notices.lowStock': 'Low stock',
      'window.minimize': 'Minimize',
      'window.maximize': 'Maximize',
      'window.restore': 'Restore',
      'window.close': 'Close',
    },
    ar: {
      'app.title': 'كيستروفا للأعمال',
      'route.unavailable': 'هذه الشاشة غير متاحة بعد.',
      'route.comingSoon': 'غير متاحة بعد',
      'route.notFound': 'لا توجد صفحة بهذا العنوان.',
      'route.home': 'الرئيسية',
      'notices.lowStock': 'مخزون منخفض',
      'window.minimize': 'تصغير',
      'window.maximize': 'تكبير',
      'window.restore': 'استعادة',
      'window.close': 'إغلاق',
      'startup.failed': 'تعذّر بدء التطبيق.',
      'startup.retry': 'إعادة المحاولة',
      'startup.loading': 'جارٍ التحميل…',
      'nav.workspaces': 'مساحات العمل',
      'nav.settings': 'الإعدادات',
      'nav.chart': 'دليل الحسابات',
      'module.accounting': 'المحاسبة',
      'module.treasury': 'الخزينة',
      'module.settings': 'الإعدادات',
      'module.stock': 'المخزون',
      'module.sales': 'المبيعات',
      'module.purchase': 'المشتريات',
      'module.pos': 'نقطة البيع',
      'workspaces.title': 'مساحات العمل',
      'workspaces.new': 'مساحة عمل جديدة',
      'workspaces.label': 'الاسم',
      'workspaces.create': 'إنشاء',
      'workspaces.switch': 'فتح',
      'workspaces.rename': 'إعادة التسمية',
      'workspaces.delete': 'حذف',
      'workspaces.activate': 'تهيئة',
      'workspaces.active': 'النشطة',
      'workspaces.draft': 'مسودة',
      'workspaces.activated': 'جاهزة',
      'workspaces.draftNotice': 'مساحة العمل هذه مسودة. هيّئها لتبدأ مسك دفاترها.',
      'settings.title': 'الإعدادات',
      'settings.language': 'اللغة',
      'settings.currency': 'العملة الأساسية',
      'settings.enabledCurrencies': 'العملات المفعّلة (مفصولة بفواصل)',
      'settings.profile': 'ملف النشاط التجاري',
      'settings.saved': 'تم الحفظ.',
      'common.save': 'حفظ',
      'common.cancel': 'إلغاء',
      'common.search': 'بحث',
      'common.new': 'جديد',
      'common.edit': 'تعديل',
      'common.delete': 'حذف',
      'common.back': 'رجوع',
      'common.next': 'الصفحة التالية',
      'common.previous': 'الصفحة السابقة',
      'common.empty': 'لا شيء هنا بعد.',
      'common.yes': 'نعم',
      'common.no': 'لا',
      'common.run': 'تنفيذ',
      'common.confirmDelete': 'حذف هذا السجل؟',
      'chart.addChild': 'إضافة حساب تحت هذا الحساب',
      'chart.move': 'نقل تحت',
      'chart.rename': 'إعادة التسمية',
      'chart.nameEn': 'الاسم (بالإنجليزية)',
      'chart.nameAr': 'الاسم (بالعربية)',
      'chart.select': 'اختر حساباً لعرضه هنا.',
      // Resources and fields of the definitions.
      'resource.chart-of-accounts': 'دليل الحسابات',
      'resource.exchange-rates': 'أسعار الصرف',
      'resource.money-accounts': 'حسابات النقد',
      'resource.workspace': 'مساحة العمل',
      'field.id': 'المعرّف',
      'field.rateDate': 'تاريخ السعر',
      'field.fromCurrency': 'من عملة',
      'field.toCurrency': 'إلى عملة',
      'field.rate': 'السعر',
      'field.names': 'الاسم',
      'field.name': 'الاسم',
      'field.code': 'الرمز',
      'field.category': 'الفئة',
      'field.accountNumber': 'رقم الحساب',
      'field.isGroup': 'حساب تجميعي',
      'field.parentAccountId': 'الحساب الأب',
      'field.kind': 'النوع',
      'field.currency': 'العملة',
      'field.isDefault': 'افتراضي',
      'field.search': 'بحث',
      'field.includeArchived': 'إظهار المؤرشف',
      'field.businessName': 'اسم النشاط',
      'field.businessAddress': 'العنوان',
      'field.businessPhone': 'الهاتف',
      'field.createdAt': 'أنشئ في',
      'field.updatedAt': 'عُدّل في',
      'field.archivedAt': 'أُرشف في',
      'choice.asset': 'الأصول',
      'choice.liability': 'الخصوم',
      'choice.equity': 'حقوق الملكية',
      'choice.revenue': 'الإيرادات',
      'choice.expense': 'المصروفات',
      'choice.cash': 'نقد',
      'choice.bank': 'بنك',
      'choice.wallet': 'محفظة',
      'choice.other': 'أخرى',
      'field.normalBalance': 'طبيعة الرصيد',
      'field.systemRole': 'دور النظام',
      'field.moneyAccountId': 'حساب النقد',
      'field.syncId': 'معرّف المزامنة',
      'choice.debit': 'مدين',
      'choice.credit': 'دائن',
      'action.move': 'نقل',
    },
  };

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

  K.t = function (key) {
    const own = texts[language][key];
    if (own !== undefined) return own;
    if (texts.en[key] !== undefined) return texts.en[key];
    return spellOut(key.slice(key.indexOf('.') + 1));
  };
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
