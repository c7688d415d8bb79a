#pragma once

#include "platform/text_to_speech.h"

#include <QList>
#include <QLocale>
#include <QStringList>

#include <memory>
#include <optional>

QT_BEGIN_NAMESPACE
class QTextToSpeech;
QT_END_NAMESPACE

namespace parlowen {

// Text-to-speech on QtTextToSpeech. QtTextToSpeech links QtCore only, so this
// lives below the UI wall; its engines load their own audio output.
//
// The Qt engine is made on the first call, not at construction: starting one
// can take a while (speech-dispatcher is connected, flite loads its voices).
class QtTextToSpeech final : public TextToSpeech {
public:
    // Engines tried in order; the first that starts and offers a language is
    // used. An empty name stands for Qt's default engine.
    explicit QtTextToSpeech(QStringList engines = preferredEngines());
    ~QtTextToSpeech() override;
    QtTextToSpeech(const QtTextToSpeech&) = delete;
    QtTextToSpeech& operator=(const QtTextToSpeech&) = delete;

    // speech-dispatcher (the desktop's voices, many languages), else flite
    // (English only, but needs no service), else whatever Qt offers.
    static QStringList preferredEngines();

    // The Qt engine, made on first use; null when none could start.
    QTextToSpeech* engine();

    QCoro::Task<bool> setLanguage(QString tag) override;
    QCoro::Task<bool> setRate(double rate) override;
    QCoro::Task<bool> stop() override;
    QCoro::Task<bool> speak(QString text) override;

    // 0..1 with 0.5 normal onto Qt's -1..1 with 0 normal.
    static double engineRate(double rate);
    // The locale for a tag: same language and territory, else the first of
    // the same language.
    static std::optional<QLocale> matchLocale(const QList<QLocale>& available, const QString& tag);

private:
    QStringList m_engines;
    std::unique_ptr<QTextToSpeech> m_engine;
    bool m_started = false;
};

} // namespace parlowen
