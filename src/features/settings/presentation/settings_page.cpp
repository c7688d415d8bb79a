/*
 * Builds the settings page: an app bar over a scroll area holding one centred column of cards for
 * language, appearance, subtitle filter, playback speeds, user, help and storage. load() copies
 * the current values from the dependencies into members once. refresh() then pushes the members
 * into the widgets with their signals blocked. A user choice updates its member, refreshes, and
 * writes through store(), which shows a failure as a snack instead of throwing. The theme is the
 * exception: its value lives in ThemeModeNotifier, and the page refreshes on that notifier's
 * stateChanged. Busy requests from the user and storage cards pass through setBusy.
 */
#include "features/settings/presentation/settings_page.h"

#include "core/config/build_identity_service.h"
#include "core/errors/app_error.h"
#include "core/preferences/language_preferences_service.h"
#include "features/auth/application/session_notifier.h"
#include "features/settings/presentation/settings_help_card.h"
#include "features/settings/presentation/settings_widgets.h"
#include "features/settings/presentation/settings_storage_card.h"
#include "features/settings/presentation/settings_user_card.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/wheel_passes_to_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parlowen {

namespace {

// The id is what idClicked reports and what check() selects, so it must be unique within the
// group.
QRadioButton* radio(const QString& text, QButtonGroup* group, int id, QWidget* parent)
{
    auto* button = new QRadioButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    group->addButton(button, id);
    return button;
}

// The ids 0, 1 and 2 here must match the mapping back from ids to modes in buildFilterCard's
// idClicked handler.
int filterId(NonSpeechFilterMode mode)
{
    switch (mode) {
    case NonSpeechFilterMode::none:
        return 0;
    case NonSpeechFilterMode::squareOnly:
        return 1;
    case NonSpeechFilterMode::squareAndRound:
        break;
    }
    return 2;
}

// The ids 0, 1 and 2 must match the mapping back from ids to modes in buildAppearanceCard's
// idClicked handler.
int themeId(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::system:
        return 0;
    case ThemeMode::light:
        return 1;
    case ThemeMode::dark:
        break;
    }
    return 2;
}

void check(QButtonGroup* group, int id)
{
    // The blocker keeps the group's signals quiet while refresh sets the shown value.
    const QSignalBlocker blocker(group);
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
        return;
    }
    // No option for the value: none shows as chosen.
    group->setExclusive(false);
    // Unchecking only works while exclusivity is off, because an exclusive group keeps its checked
    // button. That is why exclusivity was switched off just before this loop and is restored after
    // it.
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

// The comparison uses a 1e-9 tolerance rather than exact equality. A speed that is not among the
// presets gives -1, and check() then shows no option as chosen.
int speedIndex(const QList<double>& presets, double speed)
{
    for (qsizetype i = 0; i < presets.size(); ++i) {
        if (std::abs(presets[i] - speed) < 1e-9)
            return int(i);
    }
    return -1;
}

} // namespace

// The host is trimmed and loses every trailing slash. For example, "host//" with privacy and the
// china flavour gives "host/l/privacy_zh/", and the terms outside that flavour give
// "host/l/agreement/".
QUrl legalDocumentUrl(const QString& host, LegalDocument document, bool chinaFlavor)
{
    QString base = host.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    const QString name = document == LegalDocument::terms ? QStringLiteral("agreement") : QStringLiteral("privacy");
    return QUrl(base + QStringLiteral("/l/") + name + (chinaFlavor ? QStringLiteral("_zh/") : QStringLiteral("/")));
}

// The label uses up to 15 significant digits and always has a decimal point: 1.5 gives "1.5x", 2
// gives "2.0x" and 0.75 gives "0.75x". The same text also names the speed buttons.
QString speedOptionLabel(double speed)
{
    QString text = QString::number(speed, 'g', 15);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text + u'x';
}

SettingsPage::SettingsPage(SettingsPageDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("settingsPage"));
    setAutoFillBackground(true);
    // load() must run before the column is built, because buildActionCards reads m_chinaFlavor for
    // the help card.
    load();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A back button only when the page can be left.
    layout->addWidget(new PageAppBar(QStringLiteral("设置"), this, {.back = PageAppBar::Back::WhenPoppable}));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(m_scroll);
    m_content->setObjectName(QStringLiteral("settingsColumn"));
    followPalette(this, [this] { m_content->setStyleSheet(settingsColumnStyle()); });
    auto* column = new QVBoxLayout(m_content);
    column->setSpacing(24);
    buildColumn(column);
    column->addStretch(1);
    m_scroll->setWidget(m_content);
    // Watching the viewport's resizes lets eventFilter recompute the column margins whenever the
    // visible width changes.
    m_scroll->viewport()->installEventFilter(this);
    layout->addWidget(m_scroll, 1);

    // The theme and the session change outside this page, so their signals trigger a full refresh.
    if (m_dependencies.themeMode)
        connect(m_dependencies.themeMode, &ThemeModeNotifier::stateChanged, this, [this] { refresh(); });
    if (m_dependencies.session)
        connect(m_dependencies.session, &SessionNotifier::stateChanged, this, [this] { refresh(); });
    // The margins are set once here because no resize event may arrive before the page is first
    // shown.
    updateMargins();
    refresh();
}

SettingsPage::~SettingsPage() = default;

// Each dependency is optional; an absent one leaves its member at the default the page starts
// with.
void SettingsPage::load()
{
    // A failed load keeps the default the page starts with.
    if (const SubtitleFilterPreferencesService* filter = m_dependencies.subtitleFilter) {
        try {
            m_filterMode = filter->getFilterMode();
        } catch (const std::exception&) {}
    }
    if (m_dependencies.speeds.slow)
        m_slowSpeed = m_dependencies.speeds.slow();
    if (m_dependencies.speeds.fast)
        m_fastSpeed = m_dependencies.speeds.fast();
    if (BuildIdentityService* identity = m_dependencies.buildIdentity) {
        try {
            identity->ensureInitialized();
        } catch (const std::exception&) {
            // Only the record of the first installation is missing; the flavour is the build's own.
        }
        // The flavour is read even when ensureInitialized threw, and it is compared without regard
        // to letter case.
        m_chinaFlavor = identity->logicalFlavor().toLower() == QStringLiteral("china");
    }
    if (const LanguagePreferencesService* languages = m_dependencies.languages) {
        try {
            m_nativeCode = languages->getNativeLanguageCode();
            m_targetCode = languages->getTargetLanguageCode();
        } catch (const std::exception&) {}
    }
}

// The order of these calls is the top-to-bottom order of the cards in the column.
void SettingsPage::buildColumn(QVBoxLayout* column)
{
    column->addWidget(buildLanguageCard());
    column->addWidget(buildAppearanceCard());
    column->addWidget(buildFilterCard());
    column->addWidget(buildSpeedCard());
    buildActionCards(column);
}

void SettingsPage::buildActionCards(QVBoxLayout* column)
{
    // Both the user card and the storage card can request busy; the page keeps one busy flag for
    // the two of them.
    m_userCard = new SettingsUserCard({.session = m_dependencies.session, .page = this});
    connect(m_userCard, &SettingsUserCard::busyRequested, this, &SettingsPage::setBusy);
    column->addWidget(m_userCard);
    column->addWidget(new SettingsHelpCard({
        .chinaFlavor = m_chinaFlavor,
        .legalHost = m_dependencies.legalHost,
        .companyName = m_dependencies.companyName,
        .registrationNumber = m_dependencies.registrationNumber,
        .session = m_dependencies.session,
        .openSupportMail = m_dependencies.openSupportMail,
        .page = this,
    }));
    m_storageCard = new SettingsStorageCard({
        .cleanCaches = m_dependencies.cleanCaches,
        .factoryReset = m_dependencies.factoryReset,
        .exitApplication = m_dependencies.exitApplication,
        .page = this,
    });
    connect(m_storageCard, &SettingsStorageCard::busyRequested, this, &SettingsPage::setBusy);
    column->addWidget(m_storageCard);
}

// The busy flag disables the storage card and is announced through busyChanged. A repeated value
// does nothing, and refresh re-applies the flag to the storage card.
void SettingsPage::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_storageCard->setBusy(busy);
    Q_EMIT busyChanged(busy);
}

QFrame* SettingsPage::buildLanguageCard()
{
    QVBoxLayout* body = nullptr;
    QFrame* card = settingsCard("languageCard", QStringLiteral("学习语言"),
                                QStringLiteral("为 AI 功能和字幕处理设置你的母语与目标语言。"), &body);
    // Each list holds every supported language, with its code as item data, so refresh can find a
    // code through findData. The list is disabled when there is no language service.
    const auto addList = [&](bool native) {
        body->addWidget(new QLabel(native ? QStringLiteral("母语") : QStringLiteral("目标语言"), card));
        auto* box = new QComboBox(card);
        box->setObjectName(native ? QStringLiteral("nativeLanguageBox") : QStringLiteral("targetLanguageBox"));
        box->setPlaceholderText(native ? QStringLiteral("请选择母语") : QStringLiteral("请选择目标语言"));
        for (const SupportedLanguage& language : LanguagePreferencesService::supportedLanguages())
            box->addItem(language.englishName + QStringLiteral(" (") + language.code + u')', language.code);
        box->setEnabled(m_dependencies.languages != nullptr);
        // activated fires only on a user choice, so the index changes that refresh makes do not
        // reach chooseLanguage.
        connect(box, &QComboBox::activated, this, [this, native](int index) { chooseLanguage(native, index); });
        passWheelToPage(box);
        body->addWidget(box);
        return box;
    };
    m_nativeBox = addList(true);
    m_targetBox = addList(false);

    // The summary row shows "native → target" and is visible only when both codes are set; refresh
    // controls it.
    m_languageSummary = new QFrame(card);
    m_languageSummary->setObjectName(QStringLiteral("languageSummary"));
    auto* row = new QHBoxLayout(m_languageSummary);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    m_languageSummaryIcon = new QLabel(m_languageSummary);
    m_languageSummaryIcon->setFixedSize(20, 20);
    row->addWidget(m_languageSummaryIcon);
    m_languageSummaryText = new QLabel(m_languageSummary);
    m_languageSummaryText->setObjectName(QStringLiteral("languageSummaryText"));
    m_languageSummaryText->setProperty("textRole", QStringLiteral("primary"));
    m_languageSummaryText->setWordWrap(true);
    row->addWidget(m_languageSummaryText, 1);
    // The icon is redrawn in the scheme's primary colour each time followPalette calls this, at
    // the label's device pixel ratio.
    followPalette(m_languageSummaryIcon, [this] {
        const QColor primary = colorSchemeFor(m_languageSummaryIcon->palette()).primary;
        m_languageSummaryIcon->setPixmap(
            appIconPixmap(AppIcon::Language, primary, 20, m_languageSummaryIcon->devicePixelRatioF()));
    });
    body->addWidget(m_languageSummary);
    return card;
}

QFrame* SettingsPage::buildAppearanceCard()
{
    QVBoxLayout* body = nullptr;
    QFrame* card = settingsCard("appearanceCard", QStringLiteral("外观"), QString(), &body);
    m_themeGroup = new QButtonGroup(card);
    body->addWidget(radio(QStringLiteral("跟随系统"), m_themeGroup, themeId(ThemeMode::system), card));
    body->addWidget(radio(QStringLiteral("浅色"), m_themeGroup, themeId(ThemeMode::light), card));
    body->addWidget(radio(QStringLiteral("深色"), m_themeGroup, themeId(ThemeMode::dark), card));
    for (QAbstractButton* button : m_themeGroup->buttons())
        button->setEnabled(m_dependencies.themeMode != nullptr);
    // Any id other than light's or dark's maps to system.
    connect(m_themeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        chooseTheme(id == themeId(ThemeMode::light)      ? ThemeMode::light
                        : id == themeId(ThemeMode::dark) ? ThemeMode::dark
                                                         : ThemeMode::system);
    });
    return card;
}

QFrame* SettingsPage::buildFilterCard()
{
    QVBoxLayout* body = nullptr;
    QFrame* card = settingsCard("filterCard", QStringLiteral("导入字幕过滤"),
                                QStringLiteral("针对新导入的字幕文件，过滤提示等非语言标签"), &body);
    m_filterGroup = new QButtonGroup(card);
    struct Option {
        QString title;
        QString detail;
        NonSpeechFilterMode mode;
    };
    const QList<Option> options{
        {QStringLiteral("保留所有字幕"), QStringLiteral("不移除任何仅包含提示标签的语句"), NonSpeechFilterMode::none},
        {QStringLiteral("过滤 [ ] 提示"), QStringLiteral("忽略只含 [Laughs]、[Music] 等描述的语句"),
         NonSpeechFilterMode::squareOnly},
        {QStringLiteral("过滤 [ ] 与 ( ) 提示"), QStringLiteral("额外忽略只含 (Sighs)、(Applause) 等提示内容"),
         NonSpeechFilterMode::squareAndRound},
    };
    for (const Option& option : options) {
        // The option and its dimmed line read as one.
        auto* pair = new QVBoxLayout;
        pair->setSpacing(0);
        // The button ids come from filterId, and the handler below maps 0 and 1 back and treats
        // any other id as squareAndRound.
        QRadioButton* button = radio(option.title, m_filterGroup, filterId(option.mode), card);
        button->setEnabled(m_dependencies.subtitleFilter != nullptr);
        pair->addWidget(button);
        pair->addWidget(secondaryLine(option.detail, card, kRadioTextIndent));
        body->addLayout(pair);
    }
    connect(m_filterGroup, &QButtonGroup::idClicked, this, [this](int id) {
        chooseFilter(id == 0       ? NonSpeechFilterMode::none
                         : id == 1 ? NonSpeechFilterMode::squareOnly
                                   : NonSpeechFilterMode::squareAndRound);
    });
    QLabel* note = secondaryLine(QStringLiteral("提示：此设置仅在全新导入视频与字幕时生效，已存在的字幕不会受影响。"),
                                 card);
    note->setObjectName(QStringLiteral("filterNote"));
    QFont f = note->font();
    f.setPixelSize(12);
    note->setFont(f);
    body->addWidget(note);
    return card;
}

QFrame* SettingsPage::buildSpeedCard()
{
    QVBoxLayout* body = nullptr;
    QFrame* card = settingsCard("speedCard", QStringLiteral("快捷播放速度"), QString(), &body);
    const auto addGroup = [&](bool slow) {
        body->addWidget(subHeading(slow ? QStringLiteral("慢速播放速度") : QStringLiteral("快速播放速度"), card));
        auto* group = new QButtonGroup(card);
        auto* options = new QWidget(card);
        auto* row = new QHBoxLayout(options);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        // The button ids are the indices into the preset list, so speedIndex's result can be
        // passed straight to check().
        const QList<double>& presets = slow ? m_dependencies.speeds.slowPresets : m_dependencies.speeds.fastPresets;
        for (qsizetype i = 0; i < presets.size(); ++i) {
            QRadioButton* button = radio(speedOptionLabel(presets[i]), group, int(i), options);
            button->setObjectName((slow ? QStringLiteral("slowSpeed_") : QStringLiteral("fastSpeed_"))
                                  + speedOptionLabel(presets[i]));
            row->addWidget(button);
        }
        row->addStretch(1);
        body->addWidget(options);
        // The id is bounds-checked against the preset list before the speed is chosen.
        connect(group, &QButtonGroup::idClicked, this, [this, slow](int id) {
            const QList<double>& list = slow ? m_dependencies.speeds.slowPresets : m_dependencies.speeds.fastPresets;
            if (id >= 0 && id < list.size())
                chooseSpeed(slow, list[id]);
        });
        return group;
    };
    m_slowGroup = addGroup(true);
    m_fastGroup = addGroup(false);
    body->addWidget(secondaryLine(QStringLiteral("这些速度将用于播放器中的慢速/快速播放按钮和长按手势。"), card));
    return card;
}

// The filter only reacts to resizes of the scroll viewport; every event still goes on to the base
// class.
bool SettingsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateMargins();
    return QWidget::eventFilter(watched, event);
}

void SettingsPage::updateMargins()
{
    // On a window wider than kWideThreshold, both sides get half of the width beyond
    // kColumnMaxWidth, so a viewport 200 wider than the limit gets 100 at each side. Otherwise
    // each side takes the larger of kNarrowMargin and that half.
    const int width = m_scroll->viewport()->width();
    // Wide windows centre the column; narrow ones keep 16 at each side, and
    // the column never grows past its limit.
    const int side = std::max(width > kWideThreshold ? (width - kColumnMaxWidth) / 2 : kNarrowMargin,
                              (width - kColumnMaxWidth) / 2);
    m_content->layout()->setContentsMargins(side, 16, side, 32);
}

// The page state is pushed into every widget with signals blocked. A combo box whose code is unset
// or not in its list shows the placeholder.
void SettingsPage::refresh()
{
    const auto showCode = [](QComboBox* box, const std::optional<QString>& code) {
        const QSignalBlocker blocker(box);
        // A code outside the table shows the hint.
        box->setCurrentIndex(code ? box->findData(*code) : -1);
    };
    showCode(m_nativeBox, m_nativeCode);
    showCode(m_targetBox, m_targetCode);
    const bool pair = m_nativeCode && m_targetCode;
    m_languageSummary->setVisible(pair);
    if (pair) {
        m_languageSummaryText->setText(LanguagePreferencesService::displayNameForCode(m_nativeCode)
                                       + QStringLiteral(" → ")
                                       + LanguagePreferencesService::displayNameForCode(m_targetCode));
    }
    // Without a theme notifier, -1 leaves none of the theme options checked.
    check(m_themeGroup, m_dependencies.themeMode ? themeId(m_dependencies.themeMode->state()) : -1);
    check(m_filterGroup, filterId(m_filterMode));
    check(m_slowGroup, speedIndex(m_dependencies.speeds.slowPresets, m_slowSpeed));
    check(m_fastGroup, speedIndex(m_dependencies.speeds.fastPresets, m_fastSpeed));
    m_userCard->refresh();
    // The busy flag is re-applied so the storage card matches m_busy after each refresh.
    m_storageCard->setBusy(m_busy);
}

// The chosen code is kept and shown at once, even while the other half of the pair is still unset.
void SettingsPage::chooseLanguage(bool native, int index)
{
    const QComboBox* box = native ? m_nativeBox : m_targetBox;
    if (index < 0 || index >= box->count())
        return;
    const QString code = box->itemData(index).toString();
    (native ? m_nativeCode : m_targetCode) = code;
    refresh();
    // Only a whole pair is stored.
    if (!m_nativeCode || !m_targetCode || !m_dependencies.languages)
        return;
    const QString nativeCode = *m_nativeCode;
    const QString targetCode = *m_targetCode;
    LanguagePreferencesService* languages = m_dependencies.languages;
    // Both codes are copied into the lambda, which then writes the whole pair in a single call.
    store([languages, nativeCode, targetCode] { languages->setLanguagePair(nativeCode, targetCode); });
}

// There is no refresh here: the notifier's stateChanged, connected in the constructor, refreshes
// the page, and it does so only when the mode actually changes.
void SettingsPage::chooseTheme(ThemeMode mode)
{
    ThemeModeNotifier* notifier = m_dependencies.themeMode;
    if (!notifier)
        return;
    // The notifier changes the mode first (the page follows it), then stores it.
    store([notifier, mode] {
        // A failed write inside a setter is shown by store() as a snack; the mode has already
        // changed by then.
        switch (mode) {
        case ThemeMode::light:
            notifier->setLight();
            break;
        case ThemeMode::dark:
            notifier->setDark();
            break;
        case ThemeMode::system:
            notifier->setSystem();
            break;
        }
    });
}

// The member changes and the page refreshes before the write, so a failed write leaves the new
// choice showing until the page is next loaded.
void SettingsPage::chooseFilter(NonSpeechFilterMode mode)
{
    m_filterMode = mode;
    refresh();
    if (SubtitleFilterPreferencesService* filter = m_dependencies.subtitleFilter)
        store([filter, mode] { filter->setFilterMode(mode); });
}

// As with the filter, the shown speed changes first, and the setter runs only when the dependency
// provides one.
void SettingsPage::chooseSpeed(bool slow, double speed)
{
    (slow ? m_slowSpeed : m_fastSpeed) = speed;
    refresh();
    const std::function<void(double)>& write = slow ? m_dependencies.speeds.setSlow : m_dependencies.speeds.setFast;
    if (write)
        store([write, speed] { write(speed); });
}

// Writes never throw out of the page. An AppError shows its own message, and any other
// std::exception is shown through formatErrorText.
void SettingsPage::store(const std::function<void()>& write)
{
    try {
        write();
    } catch (const AppError& error) {
        showSettingsSnack(this, error.message(), kSettingsSnackDuration);
    } catch (const std::exception& error) {
        showSettingsSnack(this, formatErrorText(error), kSettingsSnackDuration);
    }
}

} // namespace parlowen
