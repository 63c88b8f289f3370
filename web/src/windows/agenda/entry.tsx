// Entry of the agenda page ("agenda" window).
import { mount } from "../../ui/mount";
import { AgendaApp } from "./AgendaApp";

document.body.dataset.window = "agenda";
mount(<AgendaApp />);
