// The controller's About panel: Help > About Marlet.
#include "MarletAppDelegate.h"

#include "about/AboutText.h"
#include "platform/Dialogs.h"
#include "platform/Fetch.h"
#include "platform/UiThread.h"
#include "platform/Worker.h"

#ifndef MARLET_VERSION
#error "MARLET_VERSION must be defined by the build"
#endif

using namespace marlet;

// Shows the panel at once with a first text. For a loopback service a worker then fetches the
// front page and replaces that text through setText; for other services the first text is final.
void MarletAppDelegate::showAboutPanel()
{
    const QString version = QStringLiteral(MARLET_VERSION);
    const QByteArray base = options_.geocoder.baseAddress;
    const bool ask = about::asksServiceForCredits(base);
    using State = about::DataCredits::State;
    const QString first = about::aboutText(version, base, {ask ? State::Asking : State::NotAsked, QString()});

    // The front page of a service on this machine: no key, little time, a small body.
    platform::FetchOptions front = options_.geocoder;
    front.key.clear();
    front.totalTimeoutMs = static_cast<long>(options_.creditsTimeout.count());
    front.connectTimeoutMs = front.totalTimeoutMs;
    // With no redirects followed, the request cannot be sent on from the loopback service to
    // another host.
    front.maxRedirects = 0;
    // 64u << 10 is 65536 bytes, the same limit creditsFromPage puts on a page.
    front.maxBodyBytes = 64u << 10;

    platform::runInformationPanel(
        window_.load(), QStringLiteral("About Marlet"), first, QStringLiteral("OK"),
        [&](const platform::PanelText &setText) {
            if (!ask)
                return;
            // The worker captures copies, since the panel may be closed and this function gone
            // before the fetch ends.
            const bool started = platform::startWorker([version, base, front, setText] {
                const platform::FetchResult page = platform::fetchUrl(base + '/', front);
                // Starts as missing with the fetch's failure as the reason; a page that did arrive
                // replaces either the whole value or just the reason.
                about::DataCredits credits{State::Missing, page.failure};
                if (page.ok) {
                    if (std::optional<QString> given = about::creditsFromPage(page.body))
                        credits = {State::Given, *given};
                    else
                        credits.text = QStringLiteral("its front page holds no credits");
                }
                const QString text = about::aboutText(version, base, credits);
                platform::onUiThread([&] { setText(text); });
            });
            if (!started)
                setText(about::aboutText(version, base,
                                         {State::Missing, QStringLiteral("no thread to ask it on")}));
        });
}
