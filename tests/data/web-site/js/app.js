function init() { return true; }
function go() { return true; }
