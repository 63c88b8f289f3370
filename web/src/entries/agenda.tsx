// Entry of the agenda page ("agenda" window).
import { mount } from "../shared/mount";
import { AgendaApp } from "../agenda/AgendaApp";

document.body.dataset.window = "agenda";
mount(<AgendaApp />);
