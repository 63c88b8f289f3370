// The 29 square flags (drawn on 512 x 512, so they crop cleanly into a circle),
// each a file of its own: a page fetches only the flags it draws.
import f_br from "flag-icons/flags/1x1/br.svg";
import f_cn from "flag-icons/flags/1x1/cn.svg";
import f_cz from "flag-icons/flags/1x1/cz.svg";
import f_de from "flag-icons/flags/1x1/de.svg";
import f_dk from "flag-icons/flags/1x1/dk.svg";
import f_es from "flag-icons/flags/1x1/es.svg";
import f_fi from "flag-icons/flags/1x1/fi.svg";
import f_fr from "flag-icons/flags/1x1/fr.svg";
import f_gb from "flag-icons/flags/1x1/gb.svg";
import f_gr from "flag-icons/flags/1x1/gr.svg";
import f_hu from "flag-icons/flags/1x1/hu.svg";
import f_id from "flag-icons/flags/1x1/id.svg";
import f_in from "flag-icons/flags/1x1/in.svg";
import f_it from "flag-icons/flags/1x1/it.svg";
import f_jp from "flag-icons/flags/1x1/jp.svg";
import f_kr from "flag-icons/flags/1x1/kr.svg";
import f_mx from "flag-icons/flags/1x1/mx.svg";
import f_nl from "flag-icons/flags/1x1/nl.svg";
import f_no from "flag-icons/flags/1x1/no.svg";
import f_pl from "flag-icons/flags/1x1/pl.svg";
import f_pt from "flag-icons/flags/1x1/pt.svg";
import f_ro from "flag-icons/flags/1x1/ro.svg";
import f_ru from "flag-icons/flags/1x1/ru.svg";
import f_sa from "flag-icons/flags/1x1/sa.svg";
import f_se from "flag-icons/flags/1x1/se.svg";
import f_tr from "flag-icons/flags/1x1/tr.svg";
import f_ua from "flag-icons/flags/1x1/ua.svg";
import f_us from "flag-icons/flags/1x1/us.svg";
import f_vn from "flag-icons/flags/1x1/vn.svg";

export const flagImages: Readonly<Record<string, string>> = {
  br: f_br,
  cn: f_cn,
  cz: f_cz,
  de: f_de,
  dk: f_dk,
  es: f_es,
  fi: f_fi,
  fr: f_fr,
  gb: f_gb,
  gr: f_gr,
  hu: f_hu,
  id: f_id,
  in: f_in,
  it: f_it,
  jp: f_jp,
  kr: f_kr,
  mx: f_mx,
  nl: f_nl,
  no: f_no,
  pl: f_pl,
  pt: f_pt,
  ro: f_ro,
  ru: f_ru,
  sa: f_sa,
  se: f_se,
  tr: f_tr,
  ua: f_ua,
  us: f_us,
  vn: f_vn,
};
