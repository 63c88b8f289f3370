// Entry of the settings page ("settings" window).
import { mount } from "../shared/mount";
import { SettingsApp } from "../settings/SettingsApp";

document.body.dataset.window = "settings";
mount(<SettingsApp />);
