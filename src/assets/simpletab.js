/* The view switcher: shows the view of the clicked navigation link and hides the others. */
(function () {
  "use strict";

  window.addEventListener("load", function () {
    var links = document.querySelectorAll("[data-tab-list]");
    var panes = document.querySelectorAll("[data-tab-pane]");
    var overlay = null;

    Array.prototype.forEach.call(panes, function (pane) {
      if (pane.className.indexOf("active") === -1) pane.style.display = "none";
    });

    Array.prototype.forEach.call(links, function (link) {
      link.addEventListener("click", function (event) {
        var chosen = event.currentTarget;
        var name = chosen.getAttribute("data-tab-list");
        Array.prototype.forEach.call(links, function (other) { other.classList.remove("active"); });
        chosen.classList.add("active");
        Array.prototype.forEach.call(panes, function (pane) {
          pane.style.display = pane.getAttribute("data-tab-pane") === name ? "block" : "none";
        });
        // A pane floated over a narrow window closes once a view is chosen.
        if (!overlay) overlay = document.querySelector(".app-navbar-overlay");
        if (overlay) overlay.click();
      });
    });
  });
})();
