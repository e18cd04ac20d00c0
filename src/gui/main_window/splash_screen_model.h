#pragma once

#include <QObject>

// Opens and closes the splash page (cppSplashScreenModel).
class SplashScreenModel : public QObject {
    Q_OBJECT
public:
    explicit SplashScreenModel(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void show();
    void hide();
};
