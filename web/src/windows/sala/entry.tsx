// Entry of the sala page ("sala" window).
import { mount } from "../../ui/mount";
import { SalaApp } from "./SalaApp";

document.body.dataset.window = "sala";
mount(<SalaApp />);
