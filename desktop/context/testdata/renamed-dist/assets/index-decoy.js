console.log("not loaded by the page");
