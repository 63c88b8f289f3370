// Entry of the settings page ("settings" window).
import { mount } from "../shared/mount";
import { PageConfirm } from "../shared/PageConfirm";
import { SettingsApp } from "../settings/SettingsApp";

document.body.dataset.window = "settings";
mount(
  <PageConfirm>
    <SettingsApp />
  </PageConfirm>,
);
