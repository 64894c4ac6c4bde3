// Running programs from the tests on Windows, with QProcess: no fork there.

#include <windows.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "test_support.h"

namespace quilltest {

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extraEnv) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const std::string& extra : extraEnv) {
        const size_t equals = extra.find('=');
        const QString name = QString::fromStdString(extra.substr(0, equals));
        const QString value = QString::fromStdString(extra.substr(equals + 1));
        if (value.isEmpty())
            environment.remove(name);  // "NAME=" alone unsets NAME
        else
            environment.insert(name, value);
    }
    std::vector<std::string> env;
    for (const QString& entry : environment.toStringList()) env.push_back(entry.toStdString());
    return env;
}

std::string TestHiveName() { return "Software\\QuillonTests\\" + std::to_string(::GetCurrentProcessId()); }

RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
              const RunOptions& options) {
    RunResult result;
    QProcess process;
    QStringList arguments;
    for (size_t i = 1; i < argv.size(); ++i) arguments.append(QString::fromStdString(argv[i]));
    QProcessEnvironment environment;
    const std::string settingsKey = "HKEY_CURRENT_USER\\" + TestHiveName() + "\\Software\\Harnwick\\Quillon";
    std::vector<std::string> env = {"QUILL_SETTINGS_KEY=" + settingsKey};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    for (const std::string& entry : EnvironmentWith(env)) {
        const QString text = QString::fromStdString(entry);
        environment.insert(text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(environment);
    if (!options.workingDir.empty()) process.setWorkingDirectory(QString::fromStdString(options.workingDir));
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(argv.at(0)), arguments);
    if (!process.waitForStarted()) return result;
    // A hang must fail the test, not the whole run.
    if (!process.waitForFinished(options.timeoutSeconds * 1000)) {
        process.kill();
        process.waitForFinished();
        result.exitCode = 128 + 9;
    } else {
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + 9;
    }
    // Text ends its lines with CR LF there; the tests compare lines.
    result.out = process.readAllStandardOutput().replace("\r\n", "\n").toStdString();
    result.err = process.readAllStandardError().replace("\r\n", "\n").toStdString();
    return result;
}

}  // namespace quilltest
