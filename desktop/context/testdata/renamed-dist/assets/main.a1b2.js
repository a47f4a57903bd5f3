console.log("the page script");
