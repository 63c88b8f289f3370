// Entry of the captions page ("captions" window).
import { mount } from "../shared/mount";
import { CaptionsApp } from "../captions/CaptionsApp";

document.body.dataset.window = "captions";
mount(<CaptionsApp />);
