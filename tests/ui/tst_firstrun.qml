import QtQuick
import QtTest

// First run: the registration form, its refusals, and a second account.
KestruneTestCase {
    name: "FirstRun"

    function initTestCase() {
        openApp()
    }

    function test_1_empty_vault_shows_registration() {
        screenIs("register")
        verify(!visibleItem("createButton").text.includes("Back"))
        verify(!maybe("backButton").visible, "no way back when there is no account")
        shot("01-register")
    }

    function test_2_form_refuses_bad_passwords_data() {
        return [
            { tag: "empty password", password: "", confirm: "", error: "Choose a master password." },
            { tag: "confirmation differs", password: "correct horse", confirm: "correct hose",
              error: "The two passwords do not match." },
        ]
    }
    function test_2_form_refuses_bad_passwords(data) {
        typeInto("fullNameField", "Ada Lovelace")
        typeInto("emailField", "ada@example.org")
        var pw = visibleItem("passwordField")
        pw.text = data.password
        visibleItem("confirmField").text = data.confirm
        click("createButton")
        compare(visibleItem("registerError").text, data.error)
        compare(win.screen, "register")
        compare(uiBridge.isRegistered, false)
        if (data.password === "") {
            // The missing password's error goes once one is typed.
            typeInto("passwordField", "x")
            compare(item("registerError").text, "")
            pw.text = ""
        }
    }

    function test_2b_name_and_email_are_checked_first_data() {
        return [
            { tag: "no name", name: "  ", email: "ada@example.org", error: "Enter your name.", focus: "fullNameField" },
            { tag: "no e-mail", name: "Ada", email: "", error: "Enter your e-mail address.", focus: "emailField" },
            { tag: "no dot in the domain", name: "Ada", email: "alice@example",
              error: "Enter a whole e-mail address, such as ada@example.org.", focus: "emailField" },
            { tag: "a space", name: "Ada", email: "ada lovelace@example.org",
              error: "Enter a whole e-mail address, such as ada@example.org.", focus: "emailField" },
        ]
    }
    function test_2b_name_and_email_are_checked_first(data) {
        visibleItem("fullNameField").text = data.name
        visibleItem("emailField").text = data.email
        typeInto("passwordField", "correct horse battery")
        typeInto("confirmField", "correct horse battery")
        click("createButton")
        // Refused at once: no key derivation started.
        compare(visibleItem("registerError").text, data.error)
        verify(!uiBridge.operationRunning)
        verify(item(data.focus).activeFocus, data.focus + " has the focus")
        compare(uiBridge.isRegistered, false)
        shot("01b-register-" + data.tag.replace(/ /g, "-"))
        typeInto("fullNameField", "Ada Lovelace")
        typeInto("emailField", "ada@example.org")
    }

    // The words come from the score; the crack time joins them only once it
    // is long (never "Strong" beside a few hours).
    function test_3_strength_reading_grows_with_the_password_data() {
        return [
            { tag: "short", password: "abc", score: 0, label: "Strength: Very weak" },
            { tag: "a sequence", password: "abcdefghij", score: 0, label: "Strength: Very weak" },
            { tag: "common password, capital, digit and symbol", password: "Password1!", score: 1,
              label: "Strength: Weak" },
            { tag: "the name typed above", password: "Lovelace1815", score: 1, label: "Strength: Weak" },
            { tag: "strong, months to crack", password: "lamp post 42 marmalade", score: 4, label: "Strength: Strong" },
            { tag: "mixed, long", password: "Tr0ub4dour&3-horse-staple", score: 4,
              label: "Strength: Strong · 2 years to crack" },
            { tag: "random, long", password: "xK9#mQ2$vL7!pR4@tW8^zN5&", score: 4,
              label: "Strength: Strong · centuries to crack" },
            { tag: "one repeated character", password: "aaaaaaaaaaaaaaaaaaaaaaaa", score: 0,
              label: "Strength: Very weak" },
        ]
    }
    function test_3_strength_reading_grows_with_the_password(data) {
        var meter = visibleItem("strengthMeter")
        visibleItem("passwordField").text = data.password
        compare(meter.score, data.score)
        compare(visibleItem("strengthLabel").text, data.label)
    }

    function test_4_register_opens_the_empty_vault() {
        typeInto("passwordField", "correct horse battery")
        typeInto("confirmField", "correct horse battery")
        pressEnter()
        screenIs("vault")
        compare(uiBridge.userName, "Ada Lovelace")
        compare(visibleItem("emptyListText").text, "No credentials yet — add one with + or Ctrl+N.")
        shot("02-vault-empty")
    }

    function test_5_same_email_again_is_refused_in_words() {
        click("settingsButton")
        click("logoutButton")
        screenIs("chooser")
        shot("03-chooser")
        click("addAccountButton")
        screenIs("register")
        verify(visibleItem("backButton").visible)
        typeInto("fullNameField", "Someone Else")
        typeInto("emailField", "ada@example.org")
        typeInto("passwordField", "my secret")
        typeInto("confirmField", "my secret")
        click("createButton")
        // Said at once, in any case of the address, before the weak password is asked about.
        compare(visibleItem("registerError").text, "Another account already uses this e-mail address.")
        verify(!uiBridge.operationRunning)
        verify(!maybe("weakPasswordNotice").visible)
        typeInto("emailField", "ADA@example.org")
        click("createButton")
        compare(visibleItem("registerError").text, "Another account already uses this e-mail address.")
        compare(uiBridge.allUsers.length, 1)
        shot("04-register-error")
        click("backButton")
        screenIs("chooser")
    }
}
