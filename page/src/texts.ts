// Every text the page shows, keyed as the screens need them.

export type StepTexts = { line: string; footer: string; label?: string };

export const STEP_TEXTS: Record<string, StepTexts> = {
  download: { line: "Скачиваю QOR", footer: "загрузка", label: "Загрузка" },
  program: { line: "Распаковываю программу", footer: "распаковка", label: "Программа" },
  base: { line: "Распаковываю базу документов", footer: "распаковка", label: "База" },
  model: { line: "Распаковываю поиск по смыслу", footer: "распаковка", label: "Модель" },
  close: { line: "Закрываю запущенный QOR", footer: "закрытие" },
  finish: { line: "Ставлю файлы на место, ярлыки и автозапуск", footer: "запись" },
  launch: { line: "Запускаю QOR", footer: "запуск" },
  remove: { line: "Удаляю файлы", footer: "удаление" },
};

export const PREPARING = "Готовлюсь";

export type RelationTexts = {
  caption: string;
  button: (version: string) => string;
  working: (version: string) => string;
  display: string;
};

const install: RelationTexts = {
  caption: "Установка",
  button: () => "Установить",
  working: () => "Устанавливаю QOR",
  display: "К установке",
};

export const RELATION_TEXTS: Record<string, RelationTexts> = {
  fresh: install,
  upgrade: {
    caption: "Обновление",
    button: () => "Обновить",
    working: (version) => `Обновляю до ${version}`,
    display: "К обновлению",
  },
  same: {
    caption: "Переустановка",
    button: () => "Переустановить",
    working: () => "Переустанавливаю QOR",
    display: "К переустановке",
  },
  downgrade: {
    caption: "Другая версия",
    button: (version) => `Поставить ${version}`,
    working: (version) => `Ставлю ${version}`,
    display: "К замене",
  },
  unknown: install,
  latest: {
    caption: "Обновление",
    button: () => "Обновить",
    working: () => "Ставлю последнюю версию",
    display: "К обновлению",
  },
};

export function relationTexts(relation: string | undefined): RelationTexts {
  return RELATION_TEXTS[relation ?? ""] ?? install;
}

export function doneTitle(relation: string, name: string, version: string): string {
  switch (relation) {
    case "upgrade":
      return `${name} обновлён до ${version}`;
    case "same":
      return `${name} переустановлен`;
    case "downgrade":
    case "latest":
      return `Стоит ${name} ${version}`;
    default:
      return `${name} установлен`;
  }
}

// The welcome lead of the install screen; {hotkey} is drawn as key caps by the caller.
export function installLead(relation: string, version: string, installed: string | null): string {
  switch (relation) {
    case "fresh":
      return "Уставы, памятки и формы фракций в окне поверх игры. Открывается клавишей {hotkey}.";
    case "latest":
      return `Стоит ${installed ?? "QOR"}. Установщик скачает последнюю версию, настройки и данные форм останутся.`;
    case "upgrade":
      return `Стоит ${installed}, это ${version}. Настройки и данные форм останутся.`;
    case "same":
      return `Версия ${version} уже стоит. Переустановка вернёт файлы программы, настройки останутся.`;
    case "downgrade":
      return `Стоит более новая ${installed}. Поставить вместо неё ${version}? Настройки останутся.`;
    default:
      return `QOR уже стоит. Установщик заменит его версией ${version}, настройки останутся.`;
  }
}

export const T = {
  brand: "QOR",
  doneCaption: "Готово",
  failedCaption: "Ошибка",
  uninstallCaption: "Удаление",
  minimise: "Свернуть",
  close: "Закрыть",
  loading: "Проверяю установщик…",
  loadingHelp: "Если есть новая версия, скачаю её перед установкой. Это окно можно закрыть.",
  startFailed: "Установщик не запустился",
  autostart: "Запускать вместе с Windows",
  autostartHelp: "Ждёт клавишу в трее у часов.",
  desktop: "Ярлык на рабочем столе",
  desktopHelp: "В меню «Пуск» он будет в любом случае.",
  folder: "Папка",
  change: "Изменить",
  runningInstall: "QOR запущен: установщик закроет его и запустит снова.",
  uninstallTitle: (name: string) => `Удалить ${name}?`,
  uninstallLead: (version: string) => `Уйдут программа ${version}, её ярлыки и автозапуск.`,
  removeData: "Удалить и настройки",
  removeDataHelp: "Клавишу, масштаб, отдел, данные форм, смену в таймере и журнал работы.",
  runningUninstall: "QOR сейчас запущен: удаление его закроет.",
  uninstall: "Удалить",
  cancel: "Отмена",
  uninstallWorking: "Удаляю QOR",
  uninstallDone: (name: string) => `${name} удалён`,
  of: "из",
  launchedLead: "Он уже запущен и ждёт в трее у часов.",
  startLead: (name: string) => `Запусти его из меню «Пуск»: ярлык «${name}».`,
  tipOpen: "Открыть поверх игры",
  tipOpenHelp: "Та же клавиша или клик в игру прячут окно.",
  tipWindowed: "Игра в окне без рамки",
  tipWindowedHelp: "В полноэкранном режиме игра рисуется поверх всех окон, и QOR не видно.",
  tipSound: "Звук игры при открытом окне",
  tipSoundHelp:
    "Игра глушит себя, пока открыто окно QOR, поэтому QOR выключает в ней «Выкл. звук (потеря фокуса)», пока игра закрыта. Отключается в настройках QOR, раздел «Звук».",
  done: "Готово",
  show: (name: string) => `Показать ${name}`,
  launch: "Запустить",
  removedAll: "Программа, ярлыки, автозапуск, настройки и данные удалены.",
  removedKept: (name: string) =>
    `Программа, ярлыки и автозапуск удалены. Настройки остались: поставишь ${name} снова, и всё будет на месте.`,
  closeButton: "Закрыть",
  installFailed: "Не установилось",
  uninstallFailed: "Не удалилось",
  nothingInstalled: "Ничего не установлено, можно повторить.",
  previousKept: "Прежняя версия на месте, как была.",
  nothingRemoved: "Ничего не удалено.",
  retry: "Повторить",
  log: "Журнал",
  chooseFailed: (error: string) => `Папка не выбралась: ${error}`,
  credit: "Создатель:",
  author: "Verrin Studio",
  legal: "Неофициальная программа: не связана с владельцами игровых серверов и их администрацией.",
  device: {
    failed: "Сбой",
    failedFooter: "подробности справа",
    installing: (pct: number) => `Установка ${pct}%`,
    onDuty: "На посту",
    openFooter: (hotkey: string) => `${hotkey} - открыть`,
    uninstalling: (pct: number) => `Удаление ${pct}%`,
    toRemove: "К удалению",
    ok: "OK",
    gone: "-",
    standby: "ожидание",
  },
  progressUnit: "%",
};
