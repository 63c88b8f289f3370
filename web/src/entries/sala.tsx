// Entry of the sala page ("sala" window).
import { mount } from "../shared/mount";
import { SalaApp } from "../sala/SalaApp";

document.body.dataset.window = "sala";
mount(<SalaApp />);
