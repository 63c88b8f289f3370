// Entry of the settings page ("settings" window).
import { mount } from "../../ui/mount";
import { PageConfirm } from "../../ui/PageConfirm";
import { SettingsApp } from "./SettingsApp";

document.body.dataset.window = "settings";
mount(
  <PageConfirm>
    <SettingsApp />
  </PageConfirm>,
);
