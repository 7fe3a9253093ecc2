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
        // Weak: asked once more before anything is stored.
        verify(visibleItem("weakPasswordNotice").visible)
        compare(uiBridge.allUsers.length, 1)
        click("createButton")
        tryVerify(function () { var e = maybe("registerError"); return e && e.visible }, 15000)
        verify(maybe("registerError").text.indexOf("already used") >= 0, maybe("registerError").text)
        compare(uiBridge.allUsers.length, 1)
        shot("04-register-error")
        click("backButton")
        screenIs("chooser")
    }
}
