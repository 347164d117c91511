/* A small date formatter: dateFormat(date, mask, utc) turns a date into text by a mask of tokens
   (yyyy yy m mm mmm mmmm d dd ddd dddd H HH h hh M MM s ss l TT tt), with "'...'" kept as written. */
(function (global) {
  "use strict";

  var monthNames = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
    "January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
    "November", "December"];
  var dayNames = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
  var masks = {
    "default": "ddd mmm dd yyyy HH:MM:ss",
    isoDate: "yyyy-mm-dd",
    isoTime: "HH:MM:ss",
    isoDateTime: "yyyy-mm-dd'T'HH:MM:ss",
    shortTime: "HH:MM"
  };
  var token = /yyyy|yy|mmmm|mmm|mm|m|dddd|ddd|dd|d|HH|H|hh|h|MM|M|ss|s|l|TT|tt|'[^']*'/g;

  function pad(value, length) {
    var text = String(value);
    while (text.length < length) text = "0" + text;
    return text;
  }

  function dateFormat(date, mask, utc) {
    var when = date === undefined ? new Date() : new Date(date);
    if (isNaN(when.getTime())) throw new TypeError("invalid date");
    mask = masks[mask] || mask || masks["default"];
    var get = utc ? "getUTC" : "get";
    var y = when[get + "FullYear"](), m = when[get + "Month"](), d = when[get + "Date"](),
      wd = when[get + "Day"](), H = when[get + "Hours"](), M = when[get + "Minutes"](),
      s = when[get + "Seconds"](), ms = when[get + "Milliseconds"]();
    var parts = {
      yyyy: pad(y, 4), yy: pad(y % 100, 2),
      m: m + 1, mm: pad(m + 1, 2), mmm: monthNames[m], mmmm: monthNames[m + 12],
      d: d, dd: pad(d, 2), ddd: dayNames[wd], dddd: dayNames[wd + 7],
      H: H, HH: pad(H, 2), h: H % 12 || 12, hh: pad(H % 12 || 12, 2),
      M: M, MM: pad(M, 2), s: s, ss: pad(s, 2), l: pad(ms, 3),
      TT: H < 12 ? "AM" : "PM", tt: H < 12 ? "am" : "pm"
    };
    return mask.replace(token, function (match) {
      return match.charAt(0) === "'" ? match.slice(1, -1) : String(parts[match]);
    });
  }

  dateFormat.masks = masks;
  global.dateFormat = dateFormat;
})(window);
