// Translation of component properties. It walks widgets, so it lives in the
// window library; the rest of TLanguage needs only Qt Core.

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMetaProperty>
#include <QWidget>
#include <deque>

#include "Lang.h"
#include "errors.h"

namespace {

const QString kTranslationsSection = QStringLiteral("Translations");

bool IsBlank(QChar c) { return c.unicode() <= 32; }

QString Strip(const QString& s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.mid(begin, end - begin);
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

// Component names match without regard to case for the letters A to Z only.
bool SameComponentName(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i].unicode()) != FoldAscii(b[i].unicode())) return false;
    return true;
}

// The application's windows: those without a parent first, as they are the
// forms the application owns; windows with a parent (dialogs) after them.
QObject* FindWindow(const QString& name) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const bool parentless : {true, false})
        for (QWidget* w : windows)
            if ((w->parentWidget() == nullptr) == parentless && SameComponentName(w->objectName(), name))
                return w;
    return nullptr;
}

// A form owns every component placed on it, however deeply its widgets nest,
// so the whole subtree is searched, nearest objects first.
QObject* FindOwned(QObject* owner, const QString& name) {
    std::deque<QObject*> queue(owner->children().cbegin(), owner->children().cend());
    while (!queue.empty()) {
        QObject* candidate = queue.front();
        queue.pop_front();
        if (SameComponentName(candidate->objectName(), name)) return candidate;
        for (QObject* child : candidate->children()) queue.push_back(child);
    }
    return nullptr;
}

// The Qt property that shows what the language files call Caption or Hint.
QString QtPropertyName(const QObject* component, const QString& name) {
    if (name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0) return QStringLiteral("toolTip");
    if (name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) != 0) return name;
    if (qobject_cast<const QMenu*>(component) || qobject_cast<const QGroupBox*>(component))
        return QStringLiteral("title");
    if (const auto* widget = qobject_cast<const QWidget*>(component); widget && widget->isWindow())
        return QStringLiteral("windowTitle");
    return QStringLiteral("text");
}

// The property of that name, letter case ignored; invalid when there is none.
QMetaProperty FindProperty(const QObject* component, const QString& name) {
    const QMetaObject* meta = component->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (QString::fromLatin1(property.name()).compare(name, Qt::CaseInsensitive) == 0) return property;
    }
    return QMetaProperty();
}

bool IsStringProperty(const QMetaProperty& p) { return p.metaType().id() == QMetaType::QString; }
bool IsIntegerProperty(const QMetaProperty& p) { return p.metaType().id() == QMetaType::Int; }
bool IsStringListProperty(const QMetaProperty& p) { return p.metaType().id() == QMetaType::QStringList; }

QStringList SplitItems(QString text, const QString& separator) {
    QStringList items;
    if (!separator.isEmpty()) {
        for (qsizetype at = text.indexOf(separator); at >= 0; at = text.indexOf(separator)) {
            items.append(Strip(text.left(at)));
            text.remove(0, at + separator.size());
        }
    }
    const QString rest = Strip(text);
    if (!rest.isEmpty()) items.append(rest);
    return items;
}

}  // namespace

void TLanguage::Translate() {
    if (OnBeforeTranslation) OnBeforeTranslation(this);
    const TLanguageFileReader reader = TLanguageFileReader::Read(LanguageFile());
    // A copy: a handler may change the list while we walk it.
    const QStringList lines = properties_;
    for (const QString& line : lines) {
        QString path = Strip(line);
        if (path.isEmpty()) continue;
        const QString* found = reader.find(kTranslationsSection, line);
        const QString value = found ? *found : QString();

        QObject* component = nullptr;
        bool first = true;
        for (qsizetype dot = path.indexOf(QLatin1Char('.')); dot >= 0; dot = path.indexOf(QLatin1Char('.'))) {
            const QString head = Strip(path.left(dot));
            path = Strip(path.mid(dot + 1));
            if (first)
                component = FindWindow(head);
            else if (component)
                component = FindOwned(component, head);
            first = false;
        }
        if (!component || value.isEmpty()) continue;

        const QMetaProperty property = FindProperty(component, QtPropertyName(component, Strip(path)));
        QString newValue = value;
        if (OnTranslate) {
            const QString oldValue = (property.isValid() && IsStringProperty(property))
                                         ? property.read(component).toString()
                                         : QString();
            OnTranslate(this, component, path, oldValue, newValue);
        }
        if (!property.isValid() || !property.isWritable()) continue;

        if (IsStringProperty(property)) {
            property.write(component, newValue);
        } else if (IsIntegerProperty(property)) {
            bool ok = false;
            const int number = Strip(newValue).toInt(&ok, 10);
            if (!ok)
                throw EQuillError(Message(QStringLiteral("'%s' is not a valid integer value"), {newValue}));
            property.write(component, number);
        } else if (IsStringListProperty(property)) {
            property.write(component, SplitItems(newValue, separator_));
        }
        // Other kinds (colours, enumerations, objects) are left as they are:
        // no language file has a sensible text for them.
    }
    if (OnAfterTranslation) OnAfterTranslation(this);
}
