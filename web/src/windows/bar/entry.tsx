// Entry of the bar page ("main" window).
import { inShell } from "../../platform/bridge";
import { mount } from "../../ui/mount";
import { PageConfirm } from "../../ui/PageConfirm";
import { BarApp } from "./BarApp";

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
