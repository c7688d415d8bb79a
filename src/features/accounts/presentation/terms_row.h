#pragma once

#include "features/compliance/domain/legal_document_page_args.h"

#include <QPoint>
#include <QWidget>

class QCheckBox;
class QPushButton;
class QVariantAnimation;

namespace parlowen {

// The consent line of the sign-in and registration forms (china flavour):
// a check box, "我已阅读并同意 ", the link "服务条款", " 和 ", the link
// "隐私政策". A link opens its document on the legal-page host through
// "/legal-document". A form sent without the tick calls shake(): the row
// moves sideways for 400 ms (0, -12, +12, -12, 0 px at the quarter points,
// linear between them) and comes back to rest.
class TermsRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShakeMs = 400;
    static constexpr int kShakeDistance = 12;
    static inline const QString kLeadText = QStringLiteral("我已阅读并同意 ");
    static inline const QString kTermsText = QStringLiteral("服务条款");
    static inline const QString kJoinText = QStringLiteral(" 和 ");
    static inline const QString kPrivacyText = QStringLiteral("隐私政策");

    explicit TermsRow(QString legalHost, QWidget* parent = nullptr);

    // Ticked (a partly checked box counts as not ticked).
    bool isAgreed() const;
    QCheckBox* checkBox() const { return m_check; }
    QPushButton* termsLink() const { return m_terms; }
    QPushButton* privacyLink() const { return m_privacy; }

    // What each link opens.
    LegalDocumentPageArgs termsDocument() const;
    LegalDocumentPageArgs privacyDocument() const;

    void shake();
    bool isShaking() const;
    // How far the row is moved from its place now (0 at rest).
    int shakeOffset() const { return m_offset; }
    QVariantAnimation* shakeAnimation() const { return m_shake; }

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void setOffset(int offset);
    void place();
    void open(const LegalDocumentPageArgs& document);

    QString m_legalHost;
    QCheckBox* m_check = nullptr;
    QPushButton* m_terms = nullptr;
    QPushButton* m_privacy = nullptr;
    QVariantAnimation* m_shake = nullptr;
    // Where the parent's layout put the row; the shake moves it from there.
    QPoint m_rest;
    int m_offset = 0;
    bool m_placing = false;
};

} // namespace parlowen
