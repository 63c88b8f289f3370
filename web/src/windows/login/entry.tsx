// Entry of the sign-in page ("login" window).
import { mount } from "../../ui/mount";
import { LoginApp } from "./LoginApp";

document.body.dataset.window = "login";
// A width asked for by the query (?w=380) lays the page out at that width.
const w = Number(new URLSearchParams(location.search).get("w"));
if (w > 0) {
  document.documentElement.style.width = `${w}px`;
  document.documentElement.style.margin = "0";
}
mount(<LoginApp />);
