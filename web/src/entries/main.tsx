// Entry of the bar page ("main" window).
import { inShell } from "../shared/bridge";
import { mount } from "../shared/mount";
import { PageConfirm } from "../shared/PageConfirm";
import { BarApp } from "../bar/BarApp";

// In an ordinary browser the avatar catalogue lives on the settings page.
const view = new URLSearchParams(location.search).get("view");
if (!inShell && view?.startsWith("avatar-catalog")) {
  location.replace(`settings.html${location.search}`);
}
mount(
  <PageConfirm>
    <BarApp />
  </PageConfirm>,
);
