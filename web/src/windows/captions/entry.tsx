// Entry of the captions page ("captions" window).
import { mount } from "../../ui/mount";
import { CaptionsApp } from "./CaptionsApp";

document.body.dataset.window = "captions";
mount(<CaptionsApp />);
